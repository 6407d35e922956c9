/*
 * Builds the engine at start, routes page calls by name to member functions, and shuts down so
 * that threads are joined before the objects they may use are freed. Initialize must come before
 * the first useful CallMethod: it fills the name table and creates the manager, whose presence
 * CallMethod takes as the sign of a running engine. UnInitialize clears that sign again. The
 * ticker runs one loop thread, and its start and stop meet that thread through a mutex, a
 * condition variable and an atomic flag.
 */
#include "plugins/fennick/tool_engine.h"

#include <chrono>
#include <cstring>

#include <json/value.h>

#include "platform/base/json.h"
#include "plugins/fennick/manager.h"
#include "plugins/fennick/my_ping.h"
#include "plugins/fennick/tool.h"
#include "plugins/fennick/write_pdf.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"

namespace fennick {
namespace {

// Guards the three test overrides below. The engine's constructor reads them once, so a later
// change leaves existing engines as they are.
std::mutex g_engine_seams_mutex;
platform::base::Clock* g_clock_override = nullptr;
// Kept apart from the seed so that 0 can serve as a fixed seed too.
bool g_use_seed = false;
uint32_t g_seed = 0;

}  // namespace

// The clock is borrowed and must outlive every engine built with it. Null brings the system clock
// back for engines built afterwards.
void ToolEngine::SetClockForTesting(platform::base::Clock* clock) {
  std::lock_guard<std::mutex> lock(g_engine_seams_mutex);
  g_clock_override = clock;
}

void ToolEngine::SetSeedForTesting(uint32_t seed, bool use) {
  std::lock_guard<std::mutex> lock(g_engine_seams_mutex);
  g_seed = seed;
  g_use_seed = use;
}

ReportTicker::~ReportTicker() {
  Stop();
}

void ReportTicker::Start(int64_t interval_ms, std::function<void()> task) {
  // The exchange tests and claims in one step: while a loop runs, a further Start is ignored, its
  // interval and task included.
  if (!expired_.exchange(false))
    return;
  // Assigning to a std::thread that is still joinable would terminate the process.
  if (thread_.joinable())
    thread_.join();
  thread_ = std::thread([this, interval_ms, task = std::move(task)] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_requested_) {
      // The wait comes first, so the task runs only after a full interval. With 1000 ms and a task
      // taking 200 ms, runs begin at about 1000, 2200 and 3400 ms.
      if (wake_.wait_for(lock, std::chrono::milliseconds(interval_ms),
                         [this] { return stop_requested_; }))
        break;
      // The task runs unlocked, so Stop can raise its flag meanwhile; the loop sees it when the
      // task returns.
      lock.unlock();
      task();
      lock.lock();
    }
    // Set under the mutex, so Stop cannot miss the wake-up between its check and its sleep.
    expired_ = true;
    wake_.notify_all();
  });
}

void ReportTicker::Stop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!expired_) {
      stop_requested_ = true;
      wake_.notify_all();
      wake_.wait(lock, [this] { return expired_.load(); });
      // Lowered only after the loop has ended; left raised, it would end the next Start's loop at
      // once.
      stop_requested_ = false;
    }
  }
  // Done outside the lock, since the loop thread needs the mutex to finish.
  if (thread_.joinable())
    thread_.join();
}

ToolEngine::ToolEngine() {
  std::lock_guard<std::mutex> lock(g_engine_seams_mutex);
  clock_ = g_clock_override ? g_clock_override : platform::base::SystemClock();
  // Without a fixed seed, the low 32 bits of the steady clock's count are used.
  random_.seed(g_use_seed ? g_seed
                          : static_cast<uint32_t>(
                                std::chrono::steady_clock::now().time_since_epoch().count()));
}

ToolEngine::~ToolEngine() {
  // Inside a destructor the call reaches this class's own version, even for a derived engine.
  // After an explicit UnInitialize it returns at once.
  UnInitialize();
}

std::string ToolEngine::GetSdkName() {
  return "TOOL";
}

void ToolEngine::Log(int level, const std::string& text) {
  if (logger_)
    logger_->WriteLog(level, text.c_str());
}

int ToolEngine::Initialize(ExtensionContext* context) {
  context_ = context;
  zarn::extension::IExtensionManager* host = context_ ? context_->host() : nullptr;
  logger_ = host ? host->GetApiDelegate() : nullptr;
  Log(0, "[ToolEngine::Initialize] start");
  Tool& tool = Tool::GetInstance();
  tool.SetContext(context_, logger_);
  tool.LoadAppConfig();
  values_ = tool.settings();
  builtin_ = tool.builtin_settings();
  {
    std::lock_guard<std::mutex> lock(public_host_mutex_);
    // An empty host list gives an empty current host, and avoids indexing element 0.
    current_public_host_ = values_.public_hosts.empty() ? "" : values_.public_hosts[0];
    public_host_index_ = 0;
  }
  Manager::Timings timings;
  timings.period_ms = values_.sample_period_ms;
  timings.wait_ms = values_.sample_wait_ms;
  manager_ = std::make_unique<Manager>(context_, logger_, clock_, timings);
  // Takes the address of threads_, so it has to be freed before that member.
  ping_ = std::make_unique<myPing>(context_, logger_, values_, clock_, &threads_);

  device_id_ = tool.ReadDeviceId();
  server_time_diff_ = logger_ ? logger_->GetServerTimeDiff() : 0;
  Json::Value machine;
  // If the text does not parse, both fields keep their earlier value, "-" on a fresh engine.
  if (platform::base::ParseJsonObject(tool.GetMachineInfo(), &machine)) {
    auto text_of = [](const Json::Value& value) {
      // Numbers become text and a missing key becomes an empty string. Arrays and objects also
      // give empty, where asString would throw.
      return value.isConvertibleTo(Json::stringValue) ? value.asString() : std::string();
    };
    systemName_ = text_of(machine["systemName"]);
    version_ = text_of(machine["version"]);
  }
  Log(0, "[ToolEngine::Initialize] time_diff_end" + std::to_string(server_time_diff_.load()));
  FillMethodTable();
  Log(0, "[ToolEngine::Initialize] end");
  return 0;
}

int ToolEngine::UnInitialize() {
  // Makes a repeated stop, or one before any start, harmless.
  if (!manager_ && !ping_ && !ticker_)
    return 0;
  Log(0, "[ToolEngine::UnInitialize] start");
  // Every wait of every job wakes on the stop; the jobs cut short answer
  // once before the join returns.
  if (ping_)
    ping_->Stop();
  if (ticker_)
    ticker_->Stop();
  threads_.RequestStop();
  CancelFolderPicker();
  threads_.StopAndJoin();
  // Freed only after the join, because jobs may still reach these objects until then.
  ticker_.reset();
  ping_.reset();
  manager_.reset();
  Tool::GetInstance().ClearContext();
  Log(0, "[ToolEngine::Unitialize] end");
  return 0;
}

// Names match exactly, case included. A handler missing here cannot be reached through CallMethod.
void ToolEngine::FillMethodTable() {
  methods_.clear();
  methods_["GetSysBaseInformation"] = &ToolEngine::OnCallMethod_GetSysBaseInformation;
  methods_["ChangeSysDefaultSpeaker"] = &ToolEngine::OnCallMethod_ChangeSysDefaultSpeaker;
  methods_["GetDiskSpace"] = &ToolEngine::OnCallMethod_GetDiskSpace;
  methods_["GetDiskSenseParameter"] = &ToolEngine::OnCallMethod_GetDiskSenseParameter;
  methods_["GetSystemInformation"] = &ToolEngine::OnCallMethod_GetSystemInformation;
  methods_["GetCurCpuMemInfo"] = &ToolEngine::GetCurCpuMemInfo;
  methods_["GetLossDelayInfo"] = &ToolEngine::OnCallMethod_GetLossDelayInfo;
  methods_["StopLossDelayInfo"] = &ToolEngine::OnCallMethod_StopLossDelayInfo;
  methods_["GetSocialLossDelayInfo"] = &ToolEngine::OnCallMethod_GetSocialLossDelayInfo;
  methods_["GetCommonData"] = &ToolEngine::OnCallMethod_GetCommonData;
  methods_["JumpPage"] = &ToolEngine::OnCallMethod_JumpPage;
  methods_["GetPageVersion"] = &ToolEngine::OnCallMethod_GetPageVersion;
  methods_["RemoveDir"] = &ToolEngine::OnCallMethod_RemoveDir;
  methods_["GetPagePath"] = &ToolEngine::OnCallMethod_GetPagePath;
  methods_["RemoveFile"] = &ToolEngine::OnCallMethod_RemoveFile;
  methods_["GetUploadSpeed"] = &ToolEngine::OnCallMethod_GetSpeedNotAnswered;
  methods_["GetDownloadSpeed"] = &ToolEngine::OnCallMethod_GetSpeedNotAnswered;
  methods_["GetNetworkStatus"] = &ToolEngine::OnCallMethod_GetNetworkStatus;
  methods_["SaveImgToDesktop"] = &ToolEngine::OnCallMethod_SaveImgToDesktop;
  methods_["GetDNSServer"] = &ToolEngine::GetDNSServer;
  methods_["GetNetworkType"] = &ToolEngine::GetNetworkType;
  methods_["GetDeviceState"] = &ToolEngine::OnCallMethod_GetDeviceState;
  methods_["WritePdfFile"] = &ToolEngine::OnCallMethod_WritePdfFile;
  methods_["OpenDialog"] = &ToolEngine::OnCallMethod_OpenDialog;
  methods_["SetDataReportInfo"] = &ToolEngine::OnCallMethod_SetDataReportInfo;
  methods_["SetPauseDataReportInfo"] = &ToolEngine::OnCallMethod_SetPauseDataReportInfo;
}

// Runs the handler on the caller's thread. Failure code 4 means the engine is not running, 1 that
// the name is unknown.
void ToolEngine::CallMethod(const std::string& method,
                            const std::string& params,
                            Callback* callback) {
  Log(0, "[ToolEngine::CallMethod] start" + method);
  if (!manager_) {
    // Stopped by Uninitialize and kept until the next start: nothing runs.
    scaffold::AnswerFailure(callback, 4, "");
    return;
  }
  auto found = methods_.find(method);
  if (found == methods_.end()) {
    Log(0, "[ToolEngine::CallMethod] CallMethod not find");
    scaffold::AnswerFailure(callback, 1, "");
    return;
  }
  (this->*found->second)(params, callback);
  Log(0, "[ToolEngine::CallMethod] end");
}

}  // namespace fennick
