// The voice plug-in's engine: the page methods that load the assessment
// engine, assess recordings on job threads, upload them to object storage
// with temporary credentials, and download resource files.
#ifndef PLUGINS_TINDLE_VOICE_EXTENSION_ENGINE_H_
#define PLUGINS_TINDLE_VOICE_EXTENSION_ENGINE_H_

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/sleeper.h"
#include "plugins/scaffold/extension_engine.h"
#include "plugins/scaffold/job_threads.h"
#include "plugins/tindle/c_wave_in.h"
#include "plugins/tindle/decoder_id_pool.h"
#include "src/settings/builtin_settings.h"

class ExtensionContext;

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace tindle {

// What a test may put in place before the engine's Initialize.
struct VoiceSeams {
  platform::base::Clock* clock = nullptr;      // null: the system clock
  platform::base::Sleeper* sleeper = nullptr;  // null: the real sleeper
  std::string module_folder;                   // empty: the library's own folder
  std::string program_folder;                  // empty: the executable's (app.json)
  // Given to the recorder (CWaveIn::set_after_device_start_for_testing).
  std::function<void(const CWaveIn&)> after_capture_start;
};
void SetVoiceSeamsForTesting(const VoiceSeams& seams);

constexpr char kModulePack[] = "module/s_assess_quick_0916";
constexpr char kServerTimePath[] = "/classroom/basic/v1/init/server-time";
// Added to a download's path while its body arrives; the file takes its own
// name only once it is whole.
constexpr char kPartialSuffix[] = ".part";

class VoiceExtensionEngine : public ems::ExtensionEngine {
 public:
  VoiceExtensionEngine();
  ~VoiceExtensionEngine() override;

  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback) override;

  // Loads both assessment instances: 0, 200 when already loaded, or the
  // engine's negative code with everything freed.
  int ModuleInit();
  // Builds the reference and decodes the whole recording on one decoder.
  // Answers kMirabelCancelled, without a decode, when the engine was unloaded
  // after |generation| was read (0: never).
  int evaluation(const std::string& text, const std::string& audio, int decoder, int type,
                 std::string* result, uint64_t generation = 0);
  // The class server's time in milliseconds, or 0 after three failed tries.
  int64_t GetCurTimeStamp();
  // 0 uploaded, -1 failed.
  int UploadFile(const std::string& bytes, const std::string& object_name);
  // 0, -1 (folder), -2 (file), -3 (no transfer), -4 (path outside the
  // roots), or the transfer's libcurl code (22 for an HTTP error status,
  // 23 when the disk refused a byte, 18 for fewer bytes than announced).
  // The file appears at |path|, resolved inside the roots, only when whole;
  // progress events name it |page_path|, as the page gave it (|path| when
  // empty).
  int Download(const std::string& url,
               const std::string& path,
               const std::string& page_path = std::string());

  const std::string& module_folder() const { return module_folder_; }
  // The recorder's captured bytes so far (0 without a recorder).
  // Held shared by every evaluation while it runs.
  std::shared_mutex& evaluation_gate_for_testing() { return gate_; }
  size_t captured_bytes_for_testing() { return recorder_ ? recorder_->Captured().size() : 0; }
  std::string captured_for_testing() { return recorder_ ? recorder_->Captured() : ""; }
  int64_t server_time_for_testing() {
    std::lock_guard<std::mutex> lock(state_lock_);
    return server_time_;
  }
  // The folders pages may name: the resource folder and the data root.
  std::vector<std::string> PathRoots() const;

 private:
  using Handler = void (VoiceExtensionEngine::*)(const std::string& params,
                                                 zarn::extension::IExtensionMethodCallback*);

  void OnCallMethod_ModuleInit(const std::string& params,
                               zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_ModuleUnInit(const std::string& params,
                                 zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_Evaluation(const std::string& params,
                               zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_StartRecord(const std::string& params,
                                zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_StopRecord(const std::string& params,
                               zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_DownloadResource(const std::string& params,
                                     zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_GetResourcePath(const std::string& params,
                                    zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_ResourceExists(const std::string& params,
                                   zarn::extension::IExtensionMethodCallback* callback);

  void Answer(int code, const std::string& text,
              zarn::extension::IExtensionMethodCallback* callback);
  void Log(int level, const std::string& text);
  void Notify(const Json::Value& first, const std::string& second);
  // One evaluation's input, from a page's call or from the recorder.
  struct EvaluationRequest {
    std::string audio;    // the samples, or their base64 text when |base64|
    bool base64 = false;
    std::string text;
    std::string id;
    std::string file_name;
  };
  void AnswerEvaluationParamError(zarn::extension::IExtensionMethodCallback* callback);
  // Takes a decoder and starts the job, answering 0, or answers why it cannot.
  void StartEvaluation(EvaluationRequest request, int language,
                       zarn::extension::IExtensionMethodCallback* callback);
  void EvaluationJob(const EvaluationRequest& request, int decoder, int language,
                     uint64_t generation);
  // Stops the evaluations in flight between two slices of their audio and
  // keeps them from sending anything, then frees the assessment engine.
  void CancelEvaluationsAndFree();
  void DownloadThread(Json::Value list);
  void SaveLocally(const std::string& audio, const std::string& file_name);
  void FreeModule();
  // A GET with the stored token line; the transport's libcurl code.
  int PlainGet(const std::string& url, std::string* body);
  // Fresh cached credentials, or false when they must be requested.
  bool CredentialsFresh();
  bool Wait(int64_t ms);  // false when the engine stops meanwhile

  // Threads the engine owns: started here, joined by UnInitialize.
  void StartJob(std::function<void()> job);
  void JoinJobs();

  ExtensionContext* context_ = nullptr;
  std::vector<std::pair<std::string, Handler>> methods_;
  settings::BuiltinSettings settings_;
  std::string module_folder_;
  platform::base::Clock* clock_ = nullptr;
  platform::base::Sleeper* sleeper_ = nullptr;
  platform::base::RealSleeper real_sleeper_;

  // Shared by the calling thread and the jobs: readers copy under the lock.
  std::mutex state_lock_;
  bool module_loaded_ = false;
  std::string token_line_;
  std::string sts_address_;
  int64_t server_time_ = 0;
  int64_t clock_reading_ = 0;
  int64_t expire_time_ = 0;
  Json::Value credentials_;  // null while empty
  std::unique_ptr<DecoderIdPool> pools_[2];
  std::unique_ptr<CWaveIn> recorder_;

  // Jobs inside the assessment engine hold it shared; freeing the engine
  // takes it exclusively, so it waits for them (after cancelling them, for
  // one slice of audio at most).
  std::shared_mutex gate_;
  // Grows at every ModuleUnInit and engine stop: an evaluation started under
  // an older value was cancelled and sends nothing.
  std::atomic<uint64_t> generation_{1};
  // Guards the change of generation against a job's last check before its event, and counts the
  // events on their way, which an unload waits for.
  std::mutex notify_lock_;
  std::condition_variable notified_;
  int notifying_ = 0;

  scaffold::JobThreads jobs_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tindle

#endif  // PLUGINS_TINDLE_VOICE_EXTENSION_ENGINE_H_
