/*
 * Stores each answer or event under a mutex, with the id of the thread that delivered it, and
 * wakes the waiters through a condition variable. Lengths are checked against the text first, and
 * a wrong one fails the test while the record is still kept. Readers get copies, which stay valid
 * while more records arrive.
 */
#include "testing/support/recording_callbacks.h"

#include <cstring>

#include <gtest/gtest.h>

namespace zarn_testing {

void ExpectExactLength(const char* what, const char* text, int length) {
  if (!text) {
    ADD_FAILURE() << what << ": null text";
    return;
  }
  // strlen stops at the first zero byte, so a text with one inside it, such as "ab\0cd" sent with
  // length 5, fails as having 2 bytes.
  size_t actual = std::strlen(text);
  if (static_cast<int>(actual) != length)
    ADD_FAILURE() << what << ": length " << length << " but text has " << actual << " bytes";
}

void RecordingMethodCallback::OnFailed(int code, const char* text, int length) {
  ExpectExactLength("OnFailed", text, length);
  // A null text is stored as an empty string, since building a std::string from null is undefined.
  Add({false, code, text ? text : "", std::this_thread::get_id()});
}

void RecordingMethodCallback::OnSucceed(const char* text, int length) {
  ExpectExactLength("OnSucceed", text, length);
  Add({true, 0, text ? text : "", std::this_thread::get_id()});
}

// Woken under the lock: a waiter that sees the answer may destroy this
// recorder as soon as it can take the lock, so nothing of it is touched after
// the lock is let go.
void RecordingMethodCallback::Add(RecordedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(std::move(answer));
  changed_.notify_all();
}

std::vector<RecordedAnswer> RecordingMethodCallback::answers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_;
}

bool RecordingMethodCallback::WaitForAnswers(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
}

RecordedAnswer RecordingMethodCallback::First(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns with the lock held again, so the front answer is copied before another thread
  // can add one.
  if (!changed_.wait_for(lock, timeout, [&] { return !answers_.empty(); }))
    return RecordedAnswer{false, -1, "<no answer>", {}};
  return answers_.front();
}

void RecordingEventNotify::OnEvent(const char* event,
                                   int event_length,
                                   const char* data,
                                   int data_length) {
  ExpectExactLength("OnEvent event", event, event_length);
  ExpectExactLength("OnEvent data", data, data_length);
  // Woken under the lock, as an answer is (see RecordingMethodCallback::Add).
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({event ? event : "", data ? data : "", std::this_thread::get_id()});
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordingEventNotify::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

bool RecordingEventNotify::WaitForEvents(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before any waiting, so events that came earlier count: with 3 stored,
  // a wait for 2 returns at once.
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

}  // namespace zarn_testing
