/*
 * Answers the page's method calls by parsing their JSON and passing the work to a PreloadManager,
 * and sends that manager's status back to the host as events. Initialize builds the manager and
 * the method table and sets initialized_ last; until then DispatchMethod turns calls away.
 * Handlers take the manager and the default folders under state_mutex_ and work without the lock.
 * UnInitialize clears the flag first and then destroys the manager, so that no task outlives the
 * library.
 */
#include "plugins/hollin/downloader_engine.h"

#include <dlfcn.h>
#include <json/json.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtGlobal>

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/shown_text.h"
#include "platform/base/sleeper.h"
#include "platform/base/whole_file.h"
#include "plugins/hollin/data_reporter.h"
#include "plugins/hollin/downloader_helpers.h"
#include "plugins/hollin/path_guard.h"
#include "plugins/hollin/preload_manager.h"
#include "plugins/hollin/styled_json.h"
#include "plugins/hollin/tool_ledger.h"
#include "plugins/scaffold/method_answer.h"
#include "src/settings/builtin_settings.h"

namespace ems {

namespace {

constexpr char kExtensionName[] = "Hollin";
// Counts the characters without the terminating zero: 7 - 1 = 6 for "Hollin".
constexpr int kExtensionNameLength = static_cast<int>(sizeof(kExtensionName) - 1);
// Most handlers fail with this code; CheckDownloadFileExist uses kParamError and adds a message.
constexpr int kBadParameters = 3;
constexpr int kParamError = 2;

// Set when the library is loaded; the first heartbeat reports and clears it.
std::atomic<bool> g_report_pending{true};

// Guards the override below, which SetSleeperForTesting writes and Initialize reads.
std::mutex g_sleeper_mutex;
std::shared_ptr<platform::base::Sleeper>& SleeperOverride() {
  // A static of the library, freed when the plug-in unloads.
  static std::shared_ptr<platform::base::Sleeper> sleeper;
  return sleeper;
}

// The status is the index, so the names must stay in the order of the manager's status numbers: 0
// gives "DownloadSuccess" and 9 "PatchFailed". A number outside the table gives an empty text.
const char* StatusName(int status) {
  static const char* const kNames[] = {
      "DownloadSuccess",      "DownloadInvalidData",    "DownloadDirCreateFailed",
      "DownloadFailed",       "DownloadCheckMd5Failed", "DownloadUnzipFailed",
      "DownloadUndefined",    "PatchedfileUnzipFailed", "BasefileNotExists",
      "PatchFailed",          "PatchZipCheckMd5Failed",
  };
  if (status < 0 || status >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
    return "";
  return kNames[status];
}

std::string SuccessText() {
  Json::Value value(Json::objectValue);
  value["ret"] = true;
  return hollin::WriteStyledJson(value);
}

std::string MsgText(const std::string& msg) {
  Json::Value value(Json::objectValue);
  value["msg"] = msg;
  return hollin::WriteStyledJson(value);
}

// tn names folders, so only these characters count.
bool IsValidTn(const std::string& tn) {
  if (tn.empty())
    return false;
  for (char c : tn) {
    // Dots and slashes are refused, so the value stays a single folder name and cannot be "..".
    // The cast is needed because isalnum is undefined for negative char values.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
      return false;
  }
  return true;
}

// QtCore may have come into the process with this library. Its worker
// threads still run QtCore's exit code after the pool has joined them, so an
// unload that took QtCore along would leave them in unmapped code: QtCore is
// kept loaded for the life of the process, while this library itself unloads.
void KeepQtCoreLoaded() {
  // qVersion serves only as an address inside QtCore, from which dladdr finds the library's path.
  // RTLD_NOLOAD makes dlopen find the copy already in the process and load nothing new, and
  // RTLD_NODELETE pins it. The handle is not needed afterwards.
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&qVersion), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

DownloaderEngine::DownloaderEngine() = default;
DownloaderEngine::~DownloaderEngine() = default;

// Takes effect at the next Initialize. A null pointer brings the real sleeper back.
void DownloaderEngine::SetSleeperForTesting(std::shared_ptr<platform::base::Sleeper> sleeper) {
  std::lock_guard<std::mutex> guard(g_sleeper_mutex);
  SleeperOverride() = std::move(sleeper);
}

void DownloaderEngine::Log(int level, const std::string& text) {
  if (context_)
    context_->WriteLog(level, text);
}

// Hands out a shared pointer, so a handler keeps its manager alive even when UnInitialize takes it
// out of the engine meanwhile. It is null before Initialize has stored one and after UnInitialize,
// and callers must check.
std::shared_ptr<qeb::preload::PreloadManager> DownloaderEngine::manager() {
  std::lock_guard<std::mutex> guard(state_mutex_);
  return manager_;
}

// Fills |tools| and tn_ from app.json beside the module. When the file is absent, unreadable or
// not a JSON object, both stay as they were. The tool values are taken before tn is looked at, so
// a file without a usable tn still sets the tools.
void DownloaderEngine::ReadAppJson(qeb::preload::ToolSettings* tools) {
  const std::string path = GetModuleFolder() + "/" + "app.json";
  std::string text;
  if (access(path.c_str(), F_OK) != 0 || !platform::base::ReadWholeFile(path, &text))
    return;
  Json::Value config;
  if (!platform::base::ParseJson(text, &config) || !config.isObject())
    return;
  // Starts from the built-in values and lays the file's over them, so every field copied below has
  // a value even if the file names only one.
  settings::BuiltinSettings values;
  settings::ApplyAppJsonOverrides(config, &values);
  tools->curlPath = values.hollin.curl_path;
  tools->sevenZipPath = values.hollin.seven_zip_path;
  tools->bspatchPath = values.hollin.bspatch_path;
  tools->toolTimeoutMs = values.hollin.tool_timeout_ms;
  tools->curlConnectTimeoutMs = values.hollin.curl_connect_timeout_ms;
  tools->curlStallTimeoutMs = values.hollin.curl_stall_timeout_ms;
  tools->caBundle = values.ca_bundle;
  // All three keys must be present for tn to count, although only tn is read here. Otherwise tn_
  // stays empty.
  if (!config.isMember("tn") || !config.isMember("pn") || !config.isMember("server_url"))
    return;
  const Json::Value& tn = config["tn"];
  if (!tn.isString() || !IsValidTn(tn.asString()))
    return;
  tn_ = tn.asString();
  Log(0, "app_config_tn_: " + tn_);
}

// The order of the steps matters: the old manager ends before a new one is built, app.json is read
// before anything that depends on tn_, and the flag that admits calls is set after everything
// else. A missing context or host is tolerated; the steps that need one are skipped.
int DownloaderEngine::Initialize(ExtensionContext* context) {
  KeepQtCoreLoaded();
  context_ = context;
  zarn::extension::IExtensionManager* host = context ? context->host() : nullptr;
  zarn::extension::IExtensionCrashRecoveryDelegate* recovery =
      host ? host->GetCrashRecoveryDelegate() : nullptr;
  // Registered ahead of the slow steps. A heartbeat that arrives before the end finds initialized_
  // unset and is not answered.
  if (recovery)
    recovery->RegisterHeartBeat(this, kExtensionName, kExtensionNameLength);

  // Every Initialize starts from a fresh state, as a new engine would.
  std::shared_ptr<qeb::preload::PreloadManager> previous;
  {
    // The old manager is only moved out under the lock. Destroying it waits for its tasks, and
    // holding the mutex that long would block every handler that needs it.
    std::lock_guard<std::mutex> guard(state_mutex_);
    previous = std::move(manager_);
    methods_.clear();
    // Cleared because ReadAppJson writes tn_ only when it finds a valid one; otherwise the
    // previous run's value would live on.
    tn_.clear();
  }
  if (previous)
    previous->destroy();
  previous.reset();

  zarn::extension::IExtensionApiDelegate* api = nullptr;
  if (host) {
    data_reporter::GetInstance()->SetHost(context, host->GetReportDelegate());
    api = host->GetApiDelegate();
  }
  if (api) {
    // The buffer starts as zeros and its last byte is set to zero again after the call, so SetGuid
    // reads a terminated string whatever the host wrote into it.
    std::vector<char> buffer(512, '\0');
    api->GetDeviceId(buffer.data(), static_cast<int>(buffer.size()));
    buffer.back() = '\0';
    data_reporter::GetInstance()->SetGuid(buffer.data());
  }
  Log(0, "[DownloaderEngine::Initialize] start");

  qeb::preload::ToolSettings tools;
  ReadAppJson(&tools);
  {
    std::lock_guard<std::mutex> guard(g_sleeper_mutex);
    tools.sleeper = SleeperOverride();
  }
  if (!tools.sleeper)
    tools.sleeper = std::make_shared<platform::base::RealSleeper>();
  // Has to follow ReadAppJson, because tn_ selects the ledger. InitCrashRecovery opens the ledger
  // by the same value.
  tools.ledger = std::make_shared<hollin::ToolLedger>(hollin::ToolLedger::ForEdition(tn_));

  const std::string app_data = GetLocalAppDataPath();
  // Ends in a slash so that handlers can append a page's path directly. With tn "abc" the folder
  // ends in "download/abc/".
  const std::string folder = app_data + "/zarnclient/tarvolesk/download/" + tn_ + "/";
  const std::string home =
      QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
  const std::string tool_folder =
      app_data + "/zarnclient/tarvolesk/extensions/" + tn_ + "/Hollin/1.0.0.0/";
  // The settings in force until the page calls SetDownloadConfig: both roots are "preload" in the
  // home folder, not the default folders stored below. Paths are hex-encoded, the rate is plain
  // text.
  Json::Value first(Json::objectValue);
  first["downloadRootDir"] = hollin::HexEncode(home + "/" + "preload");
  first["unzipRootDir"] = hollin::HexEncode(home + "/" + "preload");
  first["limitRate"] = "5120k";
  first["unzipToolDir"] = hollin::HexEncode(tool_folder + "7za");
  first["patchToolDir"] = hollin::HexEncode(tool_folder + "bspatch");

  auto manager = std::make_shared<qeb::preload::PreloadManager>(nullptr, context, tools);
  QString ignored;
  manager->setExternInfo(QByteArray::fromStdString(platform::base::WriteCompactJson(first)),
                         &ignored);
  // Set before the manager is published, so no handler can start work whose status would have
  // nowhere to go.
  manager->setStatusCallback(&DownloaderEngine::OnWorkStatus);
  {
    // Folders, manager and method table appear under one lock, so a handler sees either none of
    // them or all.
    std::lock_guard<std::mutex> guard(state_mutex_);
    default_download_folder_ = folder;
    default_unzip_folder_ = folder;
    manager_ = manager;
    // The page's names are the keys and need not match the handlers: "PauseDownload" leads to
    // OnCallMethod_StopAllWork.
    methods_ = {
        {"SetDownloadConfig", &DownloaderEngine::OnCallMethod_SetDownloadConfig},
        {"AddDownloadTask", &DownloaderEngine::OnCallMethod_AddDownloadTask},
        {"StartDownload", &DownloaderEngine::OnCallMethod_StartDownload},
        {"PauseDownload", &DownloaderEngine::OnCallMethod_StopAllWork},
        {"ResumeDownload", &DownloaderEngine::OnCallMethod_ResumeDownload},
        {"RemoveDownloadFile", &DownloaderEngine::OnCallMethod_RemoveDownloadFile},
        {"RemoveDownloadDir", &DownloaderEngine::OnCallMethod_RemoveDownloadDir},
        {"GetCurrentTaskStatus", &DownloaderEngine::OnCallMethod_GetCurrentTaskStatus},
        {"CheckDownloadFileExist", &DownloaderEngine::OnCallMethod_CheckDownloadFileExist},
        {"SetDataReportInfo", &DownloaderEngine::OnCallMethod_SetDataReportInfo},
    };
  }
  initialized_.store(true);
  Log(0, "[DownloaderEngine::Initialize] end");
  if (recovery)
    recovery->NotifyInitFinish(kExtensionName, kExtensionNameLength);
  return 0;
}

int DownloaderEngine::UnInitialize() {
  Log(0, "[DownloaderEngine::UnInitialize] start");
  // Cleared before the manager is taken out, so new calls are refused at the door. A call already
  // past that check either holds its own pointer to the manager or finds none and handles that.
  initialized_.store(false);
  std::shared_ptr<qeb::preload::PreloadManager> manager;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    manager = std::move(manager_);
  }
  // Stops, kills and drains: the host frees the library once this returns,
  // so no task may still run.
  if (manager)
    manager->destroy();
  manager.reset();
  Log(0, "[DownloaderEngine::Unitialize] end");
  return 0;
}

void DownloaderEngine::DispatchMethod(const std::string& method,
                                      const std::string& params,
                                      zarn::extension::IExtensionMethodCallback* callback) {
  // Without a callback the method does not run at all, not even one that would change something.
  if (!callback)
    return;
  if (!initialized_.load()) {
    scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    return;
  }
  Log(0, "[DownloaderEngine::CallMethod] start" + method);
  Handler handler = nullptr;
  {
    // The handler is looked up under the lock but called after its release. Handlers lock
    // state_mutex_ themselves, and a std::mutex held by the same thread would block them.
    std::lock_guard<std::mutex> guard(state_mutex_);
    auto found = methods_.find(method);
    if (found != methods_.end())
      handler = found->second;
  }
  if (!handler) {
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, "");
    Log(0, "[DownloaderEngine::CallMethod] CallMethod not find");
    return;
  }
  (this->*handler)(params, callback);
  Log(0, "[DownloaderEngine::CallMethod] end");
}

void DownloaderEngine::OnCallMethod_SetDownloadConfig(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[DownloaderEngine::OnCallMethod_SetDownloadConfig] params: " +
             platform::base::ShownText(params));
  Json::Value args;
  // The object check must come first, since looking up a key is only valid on an object. A missing
  // key reads as null, so it is refused just like a value of the wrong type.
  if (!platform::base::ParseJson(params, &args) || !args.isObject() ||
      !args["downloadDir"].isString() || !args["unzipDir"].isString() ||
      !args["limitRate"].isInt() || !args["threadNum"].isInt()) {
    scaffold::AnswerFailure(callback, kBadParameters, "");
    return;
  }
  // Zero and negative rates fall back to 500: -1 gives "500k" and 800 gives "800k".
  int rate = args["limitRate"].asInt();
  if (rate <= 0)
    rate = 500;
  const std::string rate_text = std::to_string(rate) + "k";
  // Zero or less means 3 threads and anything above 5 is cut to 5, so 9 becomes 5.
  int threads = args["threadNum"].asInt();
  if (threads <= 0)
    threads = 3;
  if (threads > 5)
    threads = 5;
  std::string download_folder, unzip_folder;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    download_folder = default_download_folder_;
    unzip_folder = default_unzip_folder_;
  }
  const std::string download_dir = args["downloadDir"].asString();
  const std::string unzip_dir = args["unzipDir"].asString();
  // Plain joining works because the default folders end in a slash. An empty page folder yields
  // the default folder itself.
  const std::string download_root = download_folder + download_dir;
  const std::string unzip_root = unzip_folder + unzip_dir;
  auto manager = this->manager();
  // The page's folders must stay below the default folders.
  if (!hollin::IsRelativeWithoutParent(download_dir) ||
      !hollin::IsRelativeWithoutParent(unzip_dir) ||
      !hollin::IsInsideRoot(download_root, download_folder, false) ||
      !hollin::IsInsideRoot(unzip_root, unzip_folder, false) || !manager) {
    // A missing manager ends here as well, with the same answer and report text as a refused
    // folder.
    Log(3, "[DownloaderEngine::OnCallMethod_SetDownloadConfig] invalid path");
    scaffold::AnswerFailure(callback, kBadParameters, "");
    data_reporter::GetInstance()->ReportSetDownloadConfig(
        "fail", download_root, unzip_root, rate_text, std::to_string(threads), "invalid path");
    return;
  }
  // Besides the page's folders the manager gets the default ones they were joined to, as the two
  // origin paths.
  Json::Value config(Json::objectValue);
  config["downloadRootDir"] = hollin::HexEncode(download_root);
  config["unzipRootDir"] = hollin::HexEncode(unzip_root);
  config["limitRate"] = rate_text;
  config["threadNum"] = threads;
  config["downloadOriginPath"] = hollin::HexEncode(download_folder);
  config["unzipOriginPath"] = hollin::HexEncode(unzip_folder);
  QString error;
  const bool ok = manager->setExternInfo(
      QByteArray::fromStdString(platform::base::WriteCompactJson(config)), &error);
  if (ok)
    scaffold::AnswerSuccess(callback, SuccessText());
  else
    scaffold::AnswerFailure(callback, kBadParameters, "");
  // Reports the values actually used, after the fallback and the cut, and not the ones the page
  // sent.
  data_reporter::GetInstance()->ReportSetDownloadConfig(ok ? "success" : "fail", download_root,
                                                        unzip_root, rate_text,
                                                        std::to_string(threads),
                                                        error.toStdString());
}

void DownloaderEngine::OnCallMethod_AddDownloadTask(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[DownloaderEngine::OnCallMethod_AddDownloadTask] params: " +
             platform::base::ShownText(params));
  Json::Value args;
  auto manager = this->manager();
  // workList has to be a string that itself holds the list as JSON; a nested array or object is
  // refused. The text goes to setWorkList as it came.
  if (!platform::base::ParseJson(params, &args) || !args.isObject() ||
      !args["workList"].isString() || !manager) {
    scaffold::AnswerFailure(callback, kBadParameters, "");
    return;
  }
  const std::string work_list = args["workList"].asString();
  QString error;
  const bool ok = manager->setWorkList(QByteArray::fromStdString(work_list), &error);
  if (ok)
    scaffold::AnswerSuccess(callback, SuccessText());
  else
    scaffold::AnswerFailure(callback, kBadParameters, "");
  data_reporter::GetInstance()->ReportAddDownloadTask(ok ? "success" : "fail", work_list,
                                                      error.toStdString());
}

void DownloaderEngine::OnCallMethod_StartDownload(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[DownloaderEngine::OnCallMethod_StartDownload] params: " +
             platform::base::ShownText(params));
  QString error;
  auto manager = this->manager();
  // The result goes only into the report: the page is told success even when nothing started.
  // Without a manager the start is skipped and the error text stays empty.
  const bool ok = manager && manager->startAllWork(&error);
  scaffold::AnswerSuccess(callback, SuccessText());
  data_reporter::GetInstance()->ReportStartDownload(ok ? "success" : "fail", error.toStdString());
}

void DownloaderEngine::OnCallMethod_ResumeDownload(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[DownloaderEngine::OnCallMethod_ResumeDownload] params: " +
             platform::base::ShownText(params));
  QString error;
  auto manager = this->manager();
  // Makes the same call as StartDownload, but here a start that fails is also answered as a
  // failure.
  const bool ok = manager && manager->startAllWork(&error);
  if (ok)
    scaffold::AnswerSuccess(callback, SuccessText());
  else
    scaffold::AnswerFailure(callback, kBadParameters, "");
  data_reporter::GetInstance()->ReportResumeDownload(ok ? "success" : "fail", error.toStdString());
}

void DownloaderEngine::OnCallMethod_StopAllWork(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0,
      "[DownloaderEngine::OnCallMethod_StopAllWork] params: " + platform::base::ShownText(params));
  // Stopping with no manager still counts as success, as there is nothing to stop.
  if (auto manager = this->manager())
    manager->stopAllWork();
  scaffold::AnswerSuccess(callback, SuccessText());
}

// The shared body of the two remove methods, which differ only in the key that holds the path.
// From here on a file and a folder take the same route through removeResource.
void DownloaderEngine::RemoveWithKey(const char* key,
                                     const std::string& params,
                                     zarn::extension::IExtensionMethodCallback* callback) {
  Json::Value args;
  auto manager = this->manager();
  if (!platform::base::ParseJson(params, &args) || !args.isObject() || !args[key].isString() ||
      !manager) {
    scaffold::AnswerFailure(callback, kBadParameters, "");
    return;
  }
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    folder = default_download_folder_;
  }
  // The folder passed is the default download folder and not the root the page may have chosen
  // with SetDownloadConfig.
  if (manager->removeResource(QByteArray::fromStdString(args[key].asString()),
                              QString::fromStdString(folder)))
    scaffold::AnswerSuccess(callback, SuccessText());
  else
    scaffold::AnswerFailure(callback, kBadParameters, "");
}

void DownloaderEngine::OnCallMethod_RemoveDownloadFile(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[DownloaderEngine::OnCallMethod_RemoveDownloadFile] params: " +
             platform::base::ShownText(params));
  RemoveWithKey("fileName", params, callback);
}

void DownloaderEngine::OnCallMethod_RemoveDownloadDir(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[DownloaderEngine::OnCallMethod_RemoveDownloadDir] params: " +
             platform::base::ShownText(params));
  RemoveWithKey("path", params, callback);
}

void DownloaderEngine::OnCallMethod_GetCurrentTaskStatus(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[DownloaderEngine::OnCallMethod_GetCurrentTaskStatus] params: " +
             platform::base::ShownText(params));
  QJsonObject current;
  // Without a manager the answer still has "currentTask", as an empty array, so the page can read
  // the key in both cases.
  if (auto manager = this->manager())
    current = manager->currentTaskInfo();
  else
    current["currentTask"] = QJsonArray();
  const QByteArray text = QJsonDocument(current).toJson(QJsonDocument::Indented);
  scaffold::AnswerSuccess(callback, Utf8ToAnsi(text.toStdString()));
}

void DownloaderEngine::OnCallMethod_CheckDownloadFileExist(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[DownloaderEngine::OnCallMethod_CheckDownloadFileExist] params: " +
             platform::base::ShownText(params));
  // Two texts that differ by one letter: "params" when the whole argument is not a JSON array,
  // "param" when one of its elements is refused.
  const std::string kParamsError = "[DownloaderEngine::OnCallMethod_CheckDownloadFileExist] params error";
  const std::string kParamErrorText =
      "[DownloaderEngine::OnCallMethod_CheckDownloadFileExist] param error";
  Json::Value args;
  if (!platform::base::ParseJson(params, &args) || !args.isArray()) {
    Log(3, kParamsError);
    scaffold::AnswerFailure(callback, kParamError, MsgText(kParamsError));
    return;
  }
  // A first pass over all elements checks their types, so the second can read filePath as a string
  // and no file is looked up for a malformed list.
  for (const Json::Value& element : args) {
    if (!element.isObject() || !element["filePath"].isString()) {
      Log(3, kParamErrorText);
      scaffold::AnswerFailure(callback, kParamError, MsgText(kParamErrorText));
      return;
    }
  }
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    folder = default_download_folder_;
  }
  Json::Value result(Json::arrayValue);
  for (const Json::Value& element : args) {
    // Works on a copy so that the page's other fields come back with the answer:
    // {"filePath":"a.zip","id":7} returns with "exists" added to it.
    Json::Value copy = element;
    const std::string page_path = copy["filePath"].asString();
    if (page_path.empty()) {
      const std::string text =
          "[DownloaderEngine::OnCallMethod_CheckFileExists] filePath is null string";
      Log(3, text);
      scaffold::AnswerFailure(callback, kParamError, MsgText(text));
      return;
    }
    const std::string path = Utf8ToAnsi(page_path);
    // The input was not empty, so an empty result means the conversion failed.
    if (path.empty()) {
      const std::string text = "[DownloaderEngine::OnCallMethod_CheckFileExists] decode error";
      Log(0, text);
      scaffold::AnswerFailure(callback, kParamError, MsgText(text));
      return;
    }
    const std::string full = folder + path;
    // Only the download folder may be probed.
    if (!hollin::IsInsideRoot(full, folder, false)) {
      // One path outside the folder fails the whole call, and the results gathered so far are
      // dropped.
      Log(3, kParamErrorText);
      scaffold::AnswerFailure(callback, kParamError, MsgText(kParamErrorText));
      return;
    }
    // Only existence is asked, so a folder counts as well as a file.
    copy["exists"] = access(full.c_str(), F_OK) == 0;
    result.append(copy);
    Log(0, "[DownloaderEngine::OnCallMethod_CheckFileExist] file_path: " + page_path);
  }
  // An empty list from the page is answered with null and not with an empty array.
  if (result.empty())
    result = Json::Value(Json::nullValue);
  scaffold::AnswerSuccess(callback, hollin::WriteStyledJson(result));
}

void DownloaderEngine::OnCallMethod_SetDataReportInfo(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  Log(0, "[DownloaderEngine::OnCallMethod_SetDataReportInfo] params: " +
             platform::base::ShownText(params));
  Json::Value args;
  // Both ids are checked before either is stored, so a bad call leaves the old pair in place.
  if (!platform::base::ParseJson(params, &args) || !args.isObject() || !args["uid"].isString() ||
      !args["tid"].isString()) {
    Log(3, "[DownloaderEngine::OnCallMethod_SetDataReportInfo] params error");
    scaffold::AnswerFailure(callback, kBadParameters, "");
    return;
  }
  data_reporter::GetInstance()->SetUid(args["uid"].asString());
  data_reporter::GetInstance()->SetTid(args["tid"].asString());
  scaffold::AnswerSuccess(callback, SuccessText());
}

// The manager calls this with the context it was built with, and it uses no state of the engine.
// Without a context the status is dropped.
void DownloaderEngine::OnWorkStatus(int status,
                                    const QString& msg,
                                    const QString& id,
                                    const QString& taskId,
                                    ExtensionContext* context) {
  if (!context)
    return;
  Json::Value name(Json::objectValue);
  name["event_name"] = "WorkStatus";
  Json::Value data(Json::objectValue);
  // The page gets the name from StatusName and not the number; BM_ParallelThroughput looks for
  // that name too.
  data["status"] = StatusName(status);
  data["msg"] = Utf8ToAnsi(msg.toStdString());
  data["id"] = Utf8ToAnsi(id.toStdString());
  data["taskId"] = Utf8ToAnsi(taskId.toStdString());
  // Both arguments are JSON texts: the event's name is itself an object with the key "event_name".
  context->NotifyEvent(hollin::WriteStyledJson(name), hollin::WriteStyledJson(data));
}

int DownloaderEngine::InitCrashRecovery(bool /*recover*/, char* records, int /*length*/) {
  // Hollin keeps no records; the buffer is the host's new char[].
  delete[] records;
  // Read once, so the start and end lines are logged either both or not at all, even if the flag
  // changes in between.
  const bool initialized = initialized_.load();
  if (initialized)
    Log(0, "[Extensionimpl::InitCrashRecovery] start ");
  std::string tn;
  {
    // Copied under the lock because Initialize clears tn_ under it. Before the first Initialize
    // the value is empty.
    std::lock_guard<std::mutex> guard(state_mutex_);
    tn = tn_;
  }
  // Only the recorded tools of a dead process of this plug-in are ended.
  hollin::ToolLedger::ForEdition(tn).KillLeftovers();
  data_reporter::GetInstance()->ReportCrashRecovery();
  if (context_) {
    Json::Value name(Json::objectValue);
    name["event_name"] = "CrashRecovery";
    CriticalSectionLock lock(context_->lock());
    context_->NotifyEvent(hollin::WriteStyledJson(name), std::string());
  }
  if (initialized)
    Log(0, "[Extensionimpl::InitCrashRecovery] end ");
  return 0;
}

// Status "1" needs both an initialised engine and a callback; in any other case the callback is
// not called and the status is "0".
int DownloaderEngine::HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) {
  std::string status = "0";
  if (initialized_.load() && callback) {
    callback->OnHeartBeat();
    status = "1";
  }
  // exchange reads and clears the flag in one step, so of several heartbeats at once only one
  // reports. The flag belongs to the loaded library, so a second Initialize does not report again.
  if (g_report_pending.exchange(false))
    data_reporter::GetInstance()->ReportDownloaderStatus(status);
  return 0;
}

}  // namespace ems
