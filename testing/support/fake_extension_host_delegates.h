// The delegates of FakeExtensionHost: each does what a plug-in can observe of
// the real host (answers, ids, stored records, frames handed to listeners) and
// records what it was given so tests can check it.
#ifndef TESTING_SUPPORT_FAKE_EXTENSION_HOST_DELEGATES_H_
#define TESTING_SUPPORT_FAKE_EXTENSION_HOST_DELEGATES_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zarn/extension/extension.h"
#include "zarn/extension/extension_manager.h"

namespace zarn_testing {

struct RecordedLogLine {
  int level = 0;
  std::string text;
  std::string logger;  // empty for the main log
};

class FakeApiDelegate : public zarn::extension::IExtensionApiDelegate {
 public:
  static constexpr const char* kDeviceId = "0123456789abcdef0123456789abcdef";

  int GetDeviceId(char* buffer, int size) override;
  void WriteLog(int level, const char* text) override;
  void Reserved3(int, int, int) override {}
  void Reserved4(int) override {}
  void WriteThirdLogDir(const char* folder) override;
  void SetProxyData(const char* proxy_list, const char* request_parameters) override;
  void WriteLogTo(int level, const char* text, const char* logger) override;
  int64_t GetServerTimeDiff() override;

  void set_server_time_diff(int64_t diff);
  std::vector<RecordedLogLine> log_lines();
  std::vector<std::string> third_log_dirs();
  std::pair<std::string, std::string> proxy_data();

 private:
  std::mutex mutex_;
  std::vector<RecordedLogLine> log_lines_;
  std::vector<std::string> third_log_dirs_;
  std::pair<std::string, std::string> proxy_data_;
  int64_t server_time_diff_ = 0;
};

struct RecordedReport {
  std::string logstore;
  std::string json;
};

class FakeReportDelegate : public zarn::extension::IExtensionReportDelegate {
 public:
  int Report(const char* logstore, const char* json) override;
  int AddSendCallback(zarn::extension::SendDoneFunction function) override;
  void RemoveSendCallback(int id) override;

  std::vector<RecordedReport> reports();
  size_t send_callback_count();

 private:
  std::mutex mutex_;
  std::vector<RecordedReport> reports_;
  std::map<int, zarn::extension::SendDoneFunction> callbacks_;
  int next_callback_id_ = 1;
};

struct RecordedRequest {
  int id = 0;
  std::string url;
  std::string options;  // exactly options_length bytes
  std::string body;
  zarn::extension::IExtensionNetworkDelegate::RequestClient* client = nullptr;
  bool cancelled = false;
  bool released = false;
};

// Records requests; a test answers them with Respond.
class FakeNetworkDelegate : public zarn::extension::IExtensionNetworkDelegate {
 public:
  int StartRequest(const char* url,
                   int url_length,
                   const char* options,
                   int options_length,
                   const char* body,
                   int body_length,
                   RequestClient* client) override;
  void CancelRequest(int id) override;
  void ReleaseRequest(int id) override;

  std::vector<RecordedRequest> requests();
  // Delivers body, progress and completion (":status" in the headers) to the
  // request's client unless it was released. false for an unknown id.
  bool Respond(int id, int status, const std::string& body);

 private:
  std::mutex mutex_;
  std::map<int, RecordedRequest> requests_;
  int next_id_ = 1;
};

// One frame as the plug-in handed it over. For I420 frames the planes are
// copied tightly during the call (strides are then width and (width + 1) / 2;
// chroma has (height + 1) / 2 rows); an RGBA frame keeps its bytes in rgba.
struct RecordedFrame {
  bool i420 = false;
  std::string provider;
  std::string path;
  int width = 0;
  int height = 0;
  float frame_rate = 0;
  int rotation = 0;
  int64_t reserved1 = 0;
  int reserved2 = 0;
  std::string extension_name;
  // The strides the sender used.
  int y_stride = 0;
  int u_stride = 0;
  int v_stride = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
  std::vector<uint8_t> rgba;
  // Counts every frame of the host from 1, in arrival order.
  uint64_t sequence = 0;
};

struct RecordedProvider {
  std::string name;  // exactly length bytes
  int length = 0;
};

// The media stream and media apply delegates are one object, as in the host.
// Every frame is counted; the last few of each path are kept with their pixels.
class FakeMediaDelegate : public zarn::extension::IExtensionMediaStreamDelegate,
                          public zarn::extension::IExtensionMediaApplyDelegate {
 public:
  static constexpr size_t kDefaultFramesKeptPerPath = 4;

  int RegisterProvider(const char* provider, int length, zarn::extension::IExtension* owner) override;
  int OnIncomingCapturedRGBAData(const char* provider,
                                 int provider_length,
                                 const char* path,
                                 int path_length,
                                 const uint8_t* data,
                                 int size,
                                 int width,
                                 int height,
                                 float frame_rate,
                                 int v10,
                                 int v11,
                                 int v12,
                                 int v13,
                                 int v14,
                                 const void* reserved) override;
  int OnIncomingCapturedI420Data(const char* provider,
                                 int provider_length,
                                 const char* path,
                                 int path_length,
                                 const uint8_t* y,
                                 const uint8_t* u,
                                 const uint8_t* v,
                                 int y_stride,
                                 int u_stride,
                                 int v_stride,
                                 int width,
                                 int height,
                                 float frame_rate,
                                 int rotation,
                                 int64_t reserved1,
                                 int reserved2,
                                 const char* extension_name) override;
  void OnError(int v1, int v2, int v3, int v4) override;
  int AddListener(IExtensionMediaListener* listener) override;
  int RemoveListener(IExtensionMediaListener* listener) override;

  // How many frames of each path are kept (at least 1); applies to later frames.
  void set_frames_kept_per_path(size_t count);
  // The kept frames of every path, in arrival order.
  std::vector<RecordedFrame> frames();
  // The kept frames of one path, oldest first.
  std::vector<RecordedFrame> frames(const std::string& path);
  // Every frame received under |path|, kept or not.
  uint64_t frame_count(const std::string& path);
  uint64_t frame_count();
  // Waits until |count| frames in all have arrived under |path|; false when
  // |bound| passes first.
  bool WaitForFrames(const std::string& path,
                     uint64_t count,
                     std::chrono::milliseconds bound = std::chrono::milliseconds(10000));
  std::vector<RecordedProvider> providers();
  std::vector<std::vector<int>> errors();

 private:
  void Keep(RecordedFrame frame);

  std::mutex mutex_;
  std::condition_variable frame_arrived_;
  size_t frames_kept_per_path_ = kDefaultFramesKeptPerPath;
  std::map<std::string, std::deque<RecordedFrame>> kept_;
  std::map<std::string, uint64_t> counts_;
  uint64_t total_count_ = 0;
  std::vector<RecordedProvider> providers_;
  std::vector<std::vector<int>> errors_;
  std::vector<IExtensionMediaListener*> listeners_;
};

// Real threads, one task queue each.
class FakeThreadDelegate : public zarn::extension::IExtensionThreadDelegate {
 public:
  ~FakeThreadDelegate() override;
  int CreateThread() override;
  void PostTask(int id, zarn::extension::IExtensionTask* task) override;
  void WaitForIdle(int id) override;
  void DestroyThread(int id) override;

  size_t live_thread_count();

 private:
  struct Worker;
  std::shared_ptr<Worker> Find(int id);

  std::mutex mutex_;
  std::map<int, std::shared_ptr<Worker>> workers_;
  int next_id_ = 1;
};

// Stores records in memory with the behaviour of the host's store: appends,
// keeps data byte for byte, answers records in save order.
class FakeRecoveryStore : public zarn::extension::ICrashRecorveryDataPersistentStore {
 public:
  virtual ~FakeRecoveryStore() = default;
  bool Save(const char* key, int key_length, const char* data, int data_length) override;
  bool Remove(const char* key, int key_length) override;
  bool LoadAll(char** records, int* length) override;
  bool Clear() override;
  bool ClearAgain() override;
  bool Replace(const char* key, int key_length, const char* data, int data_length) override;

  std::vector<std::pair<std::string, std::string>> rows();
  // Runs |action| once, at the start of the next Replace and on its caller's
  // thread: what it does happens while the caller is inside the store, as
  // with a store that is slow to write.
  void RunInsideNextReplace(std::function<void()> action);
  // Runs |action| at the start of every later change (save, replace, remove
  // or clear), before it takes effect and on its caller's thread: what it
  // sees is what a process killed just before that change would leave.
  void RunBeforeEachChange(std::function<void()> action);
  // The saves and replaces of |key| so far: a replace leaves one row
  // however often a record is written, and this tells how often it was.
  size_t writes(const std::string& key);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> rows_;
  std::function<void()> inside_next_replace_;  // mutex_
  std::function<void()> before_each_change_;   // mutex_
  void BeforeChange();
  std::map<std::string, size_t> writes_;
};

class FakeCrashRecoveryDelegate : public zarn::extension::IExtensionCrashRecoveryDelegate {
 public:
  virtual ~FakeCrashRecoveryDelegate() = default;
  void Init(const std::string& process_type) override;
  void RegisterHeartBeat(zarn::extension::IExtensionHeartBeat* heartbeat,
                         const char* name,
                         int length) override;
  zarn::extension::ICrashRecorveryDataPersistentStore* GetPersistentStore(
      const std::string& name) override;
  zarn::extension::ICrashRecorveryDataPersistentStore* GetPersistentStore(const char* name,
                                                                          int length) override;
  void HeartBeat(const std::string& name,
                 zarn::extension::IExtensionHeartBeatCallback* callback) override;
  void StartRecovery(const std::string& name) override;
  void NotifyInitFinish(const char* name, int length) override;

  FakeRecoveryStore* store(const std::string& name);
  std::vector<std::string> registered_heartbeats();
  std::vector<std::string> init_finished();

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<FakeRecoveryStore>> stores_;
  std::map<std::string, zarn::extension::IExtensionHeartBeat*> heartbeats_;
  std::vector<std::string> init_finished_;
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_FAKE_EXTENSION_HOST_DELEGATES_H_
