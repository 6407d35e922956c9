// Host-side callback objects that record what a plug-in sends, with waits that
// are safe to use while the plug-in answers from its own threads.
#ifndef TESTING_SUPPORT_RECORDING_CALLBACKS_H_
#define TESTING_SUPPORT_RECORDING_CALLBACKS_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarn/extension/extension_callbacks.h"

namespace zarn_testing {

constexpr std::chrono::milliseconds kDefaultWait{5000};

struct RecordedAnswer {
  bool success = false;
  int code = 0;  // 0 for a success
  std::string text;
  std::thread::id thread;
};

struct RecordedEvent {
  std::string event;
  std::string data;
  std::thread::id thread;
};

// Fails the running test when a sender's length disagrees with its text.
void ExpectExactLength(const char* what, const char* text, int length);

// One page call's answer object. Keeps every answer in arrival order.
class RecordingMethodCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int code, const char* text, int length) override;
  void OnSucceed(const char* text, int length) override;

  std::vector<RecordedAnswer> answers();
  // True once at least count answers have arrived.
  bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout = kDefaultWait);
  // The first answer; waits for it. A default answer when none came in time.
  RecordedAnswer First(std::chrono::milliseconds timeout = kDefaultWait);

 private:
  void Add(RecordedAnswer answer);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedAnswer> answers_;
};

// The event sink of one extension.
class RecordingEventNotify : public zarn::extension::IExtensionEventNotify {
 public:
  void OnEvent(const char* event, int event_length, const char* data, int data_length) override;

  std::vector<RecordedEvent> events();
  bool WaitForEvents(size_t count, std::chrono::milliseconds timeout = kDefaultWait);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_RECORDING_CALLBACKS_H_
