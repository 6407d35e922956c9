// The tool plug-in's engine: one per start of the extension. It dispatches
// the page methods by name and owns every thread they start.
#ifndef PLUGINS_FENNICK_TOOL_ENGINE_H_
#define PLUGINS_FENNICK_TOOL_ENGINE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "plugins/fennick/answers.h"
#include "plugins/fennick/owned_threads.h"
#include "src/settings/builtin_settings.h"
#include "zarn/extension/extension_api_delegate.h"

// Declared outside the namespace, as the class is global; a pointer needs no more than this.
class ExtensionContext;

namespace fennick {

// Incomplete here, so the engine's constructor and destructor must be defined where both types are
// complete, or their unique_ptr members will not compile.
class Manager;
class myPing;

// Calls a task every interval on a thread of its own until stopped.
class ReportTicker {
 public:
  ReportTicker() = default;
  // Stops the loop first, since destroying a joinable std::thread terminates the process.
  ~ReportTicker();
  // The loop thread holds this object's address, so the ticker can be neither copied nor moved.
  ReportTicker(const ReportTicker&) = delete;
  ReportTicker& operator=(const ReportTicker&) = delete;

  // Returns at once. The task runs on the ticker's thread, and an exception leaving it would end
  // the process.
  void Start(int64_t interval_ms, std::function<void()> task);
  // Blocks until a running task has returned and the thread is joined, so the task itself must not
  // call it. Without a running loop it does not wait.
  void Stop();

 private:
  // True while no loop runs, which includes the time before the first Start. Start claims the
  // ticker by turning it false, and the loop sets it back as its last act.
  std::atomic<bool> expired_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_. Stop raises it and lowers it again once the loop has ended.
  bool stop_requested_ = false;
  std::thread thread_;
};

class ToolEngine {
 public:
  ToolEngine();
  // Virtual, so deleting through a base pointer also runs a derived engine's cleanup.
  virtual ~ToolEngine();
  ToolEngine(const ToolEngine&) = delete;
  ToolEngine& operator=(const ToolEngine&) = delete;

  virtual std::string GetSdkName();
  // Always returns 0, also for a null context; the logger is then null and log lines are dropped.
  virtual int Initialize(ExtensionContext* context);
  // Waits for the engine's jobs, so it must not be called from one of them. Always returns 0.
  virtual int UnInitialize();
  // Does nothing and ignores its arguments unless a derived class overrides it.
  virtual void Reserved(int, int, int, int) {}

  // The callback gets a failure when the engine is not running or the name is unknown; otherwise
  // it is passed on to the handler.
  void CallMethod(const std::string& method, const std::string& params, Callback* callback);

  // The clock of every wait and measurement, and the seed of the engine's
  // random choices (tests).
  static void SetClockForTesting(platform::base::Clock* clock);
  // The seed counts only while use is true; false returns to a seed taken from the clock. Call it
  // before building the engine.
  static void SetSeedForTesting(uint32_t seed, bool use);

  // Threads of the engine still running (tests).
  size_t live_thread_count() { return threads_.live_count(); }

 private:
  using Handler = void (ToolEngine::*)(const std::string&, Callback*);

  // Drops the line while there is no logger.
  void Log(int level, const std::string& text);
  // Empties the table before filling it, so a repeated start leaves no old entries.
  void FillMethodTable();

  // Page methods.
  void OnCallMethod_GetSysBaseInformation(const std::string& params, Callback* callback);
  void OnCallMethod_ChangeSysDefaultSpeaker(const std::string& params, Callback* callback);
  void OnCallMethod_GetDiskSpace(const std::string& params, Callback* callback);
  void OnCallMethod_GetDiskSenseParameter(const std::string& params, Callback* callback);
  void OnCallMethod_GetSystemInformation(const std::string& params, Callback* callback);
  void GetCurCpuMemInfo(const std::string& params, Callback* callback);
  void OnCallMethod_GetLossDelayInfo(const std::string& params, Callback* callback);
  void OnCallMethod_StopLossDelayInfo(const std::string& params, Callback* callback);
  void OnCallMethod_GetSocialLossDelayInfo(const std::string& params, Callback* callback);
  void OnCallMethod_GetCommonData(const std::string& params, Callback* callback);
  void OnCallMethod_OpenDialog(const std::string& params, Callback* callback);
  void OnCallMethod_JumpPage(const std::string& params, Callback* callback);
  void OnCallMethod_GetPageVersion(const std::string& params, Callback* callback);
  void OnCallMethod_RemoveDir(const std::string& params, Callback* callback);
  void OnCallMethod_GetPagePath(const std::string& params, Callback* callback);
  void OnCallMethod_RemoveFile(const std::string& params, Callback* callback);
  // Serves both GetUploadSpeed and GetDownloadSpeed, which therefore behave alike for the page.
  void OnCallMethod_GetSpeedNotAnswered(const std::string& params, Callback* callback);
  void OnCallMethod_GetNetworkStatus(const std::string& params, Callback* callback);
  void OnCallMethod_SaveImgToDesktop(const std::string& params, Callback* callback);
  void GetDNSServer(const std::string& params, Callback* callback);
  void GetNetworkType(const std::string& params, Callback* callback);
  void OnCallMethod_GetDeviceState(const std::string& params, Callback* callback);
  void OnCallMethod_WritePdfFile(const std::string& params, Callback* callback);
  void OnCallMethod_SetDataReportInfo(const std::string& params, Callback* callback);
  void OnCallMethod_SetPauseDataReportInfo(const std::string& params, Callback* callback);

  struct PdfJob {
    std::string pdf_path;
    std::string folder;
    int width = 0;
    int height = 0;
    bool select = true;
  };
  std::vector<std::string> PdfAllowedRoots();
  void WritePdfJob(const PdfJob& job, Callback* callback);

  // Jobs on the engine's threads.
  void SaveImgToDesktopJob(std::string buf, std::string file_name, Callback* callback);
  void NetworkStatusJob(Callback* callback);
  double GetUploadSpeed();
  double DownloadSpeed();
  void GetIpInfo(std::string* probe_target, std::string* carrier);
  bool HttpGet(const std::string& url,
               const std::vector<std::string>& headers,
               std::string* body,
               long* status);

  // Data reports.
  void SendReport(int kind, const std::string& record_name, const Json::Value& record);
  void OnReportTick();
  void GetNetworkInfo();
  void GetPreformaneceInfo();
  void ReportDevicePerf();
  void ReportPingPubnet();
  int64_t ServerNowMs();

  ExtensionContext* context_ = nullptr;
  zarn::extension::IExtensionApiDelegate* logger_ = nullptr;
  // Filled by Initialize and kept after a stop, so CallMethod checks manager_ before looking here.
  std::map<std::string, Handler> methods_;
  // Copied from Tool at start; a later reload there does not reach a running engine.
  settings::FennickSettings values_;
  settings::BuiltinSettings builtin_;
  // Not owned. Chosen in the constructor and shared with manager_ and ping_.
  platform::base::Clock* clock_ = nullptr;
  std::mt19937 random_;
  std::mutex random_mutex_;

  // Declared before ping_, which holds its address. Members are destroyed in reverse order, so
  // ping_ goes first.
  OwnedThreads threads_;
  // Null before Initialize and after UnInitialize, which is how CallMethod recognises a stopped
  // engine.
  std::unique_ptr<Manager> manager_;
  std::unique_ptr<myPing> ping_;
  std::atomic<int32_t> generation_{0};

  // Data reports.
  std::mutex record_mutex_;
  int32_t record_counter_ = 0;
  std::mutex identity_mutex_;
  std::string uid_, tid_, client_id_, is_mix_end_, device_id_, pid_;
  // Stays "-" until the machine information has been parsed, as does version_.
  std::string systemName_ = "-";
  std::string version_ = "-";
  // Guards the current host and its index, so that the two change together.
  std::mutex public_host_mutex_;
  std::string current_public_host_;
  int32_t public_host_index_ = 0;
  int32_t tick_ = 0;
  std::mutex network_samples_mutex_;
  std::vector<int32_t> losses_;
  std::vector<int32_t> delays_;
  std::vector<int64_t> sample_times_;
  std::mutex perf_samples_mutex_;
  std::map<std::string, std::vector<int32_t>> perf_samples_;
  std::vector<int64_t> perf_times_;
  // May be null while the engine runs, so it is checked before each use at shutdown.
  std::unique_ptr<ReportTicker> ticker_;
  // Taken from the host at each start, or 0 without a logger. Atomic, so threads can read it
  // without a lock.
  std::atomic<int64_t> server_time_diff_{0};
  std::atomic<int32_t> gpu_vendor_{-1};
  std::atomic<bool> reports_paused_{false};
  std::atomic<bool> pdf_busy_{false};
};

}  // namespace fennick

#endif  // PLUGINS_FENNICK_TOOL_ENGINE_H_
