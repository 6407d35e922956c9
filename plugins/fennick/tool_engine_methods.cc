// The page methods that answer from the machine's state in one step or from
// one job of the engine.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <json/value.h>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "platform/base/shown_text.h"
#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "platform/os/url_opener.h"
#include "plugins/fennick/manager.h"
#include "plugins/fennick/module_config.h"
#include "plugins/fennick/path_confinement.h"
#include "plugins/fennick/sys_probes.h"
#include "plugins/fennick/tool.h"
#include "plugins/fennick/tool_engine.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"
#include "src/device_id/machine_guid.h"
#include "src/util/process_stats.h"

namespace fennick {
namespace {

// Serves page requests about the machine, its disks, versions, paths and network, and a few that
// change files. The usual path is to check the parameters through Params, do the work on the
// calling thread and answer the callback once. Two methods use workers of threads_: the CPU and
// memory request answers at once from a shared cache while a worker refreshes it, and saving a
// picture passes the callback to a worker, which then owes the answer. The methods that delete
// confine the path to the data folder before they touch the disk.
constexpr int kUrlOpenerWaitMs = 30000;

// Walks the text one sequence at a time: the lead byte tells how many continuation bytes follow,
// and each of those must have the bits 10xxxxxx. A lead byte of 0xE4, for example, asks for two
// more. Empty text passes, so RemoveDir tests for it separately.
bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    if (c < 0x80)
      extra = 0;
    else if ((c >> 5) == 0x6)
      extra = 1;
    else if ((c >> 4) == 0xE)
      extra = 2;
    else if ((c >> 3) == 0x1E)
      extra = 3;
    else
      return false;
    // The last continuation byte must lie inside the text, or the loop below would read past its
    // end. A two-byte text that starts with 0xE4 gives 0 + 2 >= 2 and is refused.
    if (i + extra >= text.size() && extra > 0)
      return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

void ToolEngine::OnCallMethod_GetSysBaseInformation(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_GetSysBaseInformation] start");
  Params parsed(params);
  bool status = false;
  if (!parsed.is_object() || !parsed.ReadBool("status", &status)) {
    Log(0, "[ToolEngine::OnCallMethod_GetSysBaseInformation] status error");
    AnswerEchoFailure(callback, params);
    return;
  }
  // The answer below is true in both cases: it tells the page that the request was understood, not
  // how the start or stop went.
  if (status)
    manager_->Start();
  else
    manager_->StopGetSysBaseInformation();
  Log(0, "[ToolEngine::OnCallMethod_GetSysBaseInformation] end");
  AnswerRet(callback, true);
}

void ToolEngine::OnCallMethod_GetDiskSpace(const std::string&, Callback* callback) {
  // Starts as a JSON null and turns into an array at the first append, so a machine where each
  // mount is skipped yields null and not an empty array.
  Json::Value drives;
  const std::string mountinfo = util::ReadProcText("/proc/self/mountinfo");
  for (const BlockMount& mount : ParseBlockMounts(mountinfo)) {
    if (IsRemovableBlockDevice(mount.device, "/sys/dev/block")) {
      Log(0, "[ToolEngine::OnCallMethod_GetDiskSpace] disk type error, type = 2");
      continue;
    }
    uint64_t total = 0;
    uint64_t free = 0;
    // A mount whose space can't be read is left out, and the loop goes on with the others.
    if (!Tool::StatvfsSpace(mount.mount_point, &total, &free)) {
      Log(0, "[ToolEngine::OnCallMethod_GetDiskSpace] device not ready");
      continue;
    }
    Json::Value drive(Json::objectValue);
    drive["dir"] = mount.mount_point;
    drive["unit"] = "M";
    // The shift by 20 turns bytes into whole units of 1,048,576 and rounds down, so 1,500,000
    // bytes are shown as 1.
    drive["total"] = static_cast<Json::UInt64>(total >> 20);
    // Bytes the caller may use: what statvfs calls available.
    uint64_t available = free;
    // f_bavail leaves out the blocks reserved for privileged users and is counted in units of
    // f_frsize, hence the product, widened to 64 bits before it is multiplied. If this second call
    // fails, the free figure from StatvfsSpace stands.
    struct ::statvfs info;
    if (::statvfs(mount.mount_point.c_str(), &info) == 0)
      available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    drive["free"] = static_cast<Json::UInt64>(available >> 20);
    drives.append(drive);
  }
  const std::string text = StyledJson(drives);
  AnswerText(callback, text);
  Log(0, "[ToolEngine::OnCallMethod_GetDiskSpace] return " + text);
}

void ToolEngine::OnCallMethod_GetDiskSenseParameter(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_GetDiskSenseParameter] params: " +
             platform::base::ShownText(params));
  Params parsed(params);
  std::string driver;
  if (!parsed.ReadText("driver", &driver)) {
    Log(0, "[ToolEngine::OnCallMethod_GetDiskSenseParameter] driver error");
    AnswerFalse(callback);
    return;
  }
  // The space probe is passed in as a function, so this answer and GetDiskSpace measure with the
  // same StatvfsSpace.
  AnswerText(callback, Tool::GetDiskSpaceJson(driver, &Tool::StatvfsSpace));
}

void ToolEngine::OnCallMethod_GetSystemInformation(const std::string&, Callback* callback) {
  const std::string text = Tool::GetInstance().GetMachineInfo();
  AnswerText(callback, text);
  Log(0, "[ToolEngine::OnCallMethod_GetSystemInformation] params: " + text);
}

// Never waits for a measurement: if the cache grants a refresh, a worker is started for it, and
// the answer is whatever the cache holds at that moment. The page may therefore get the earlier
// sample and see the new one on a later call.
void ToolEngine::GetCurCpuMemInfo(const std::string&, Callback* callback) {
  ReportSampleCache& cache = ReportSampleCache::GetInstance();
  if (cache.TryBeginRefresh(clock_->SteadyMs(), values_.cache_refresh_interval_ms)) {
    // The job captures copies of the two intervals and plain pointers to the clock and the thread
    // owner, so both objects must outlive it. Its pauses go through OwnedThreads::Wait, whose
    // result is handed back to the probes and to Refresh.
    platform::base::Clock* clock = clock_;
    const int64_t pause = values_.cache_retry_pause_ms;
    const int64_t wait = values_.sample_wait_ms;
    OwnedThreads* threads = &threads_;
    const bool started = threads_.Start([clock, pause, wait, threads] {
      ISysWin probes(clock, [threads, wait] { return threads->Wait(wait); });
      ReportSampleCache::GetInstance().Refresh(&probes,
                                               [threads, pause] { return threads->Wait(pause); });
      ReportSampleCache::GetInstance().EndRefresh();
    });
    if (!started) {
      // Each granted TryBeginRefresh needs one EndRefresh. The worker normally makes that call
      // after Refresh; with no worker started, it has to happen here.
      cache.EndRefresh();
      Log(3, "[ToolEngine::GetCurCpuMemInfo] thread detached failed");
    }
  }
  AnswerText(callback, cache.AnswerText());
}

void ToolEngine::OnCallMethod_GetCommonData(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_GetCommonData] params: " + platform::base::ShownText(params));
  Params parsed(params);
  std::string live_ext_ver;
  if (!parsed.ReadText("live_ext_ver", &live_ext_ver)) {
    AnswerFalse(callback);
    return;
  }
  Tool& tool = Tool::GetInstance();
  const std::string program = Tool::GetExeDir();
  // The version of the client program comes first; the module's own configured version stands in
  // when that file yields none.
  std::string version = Tool::GetFileVersion(program + "/zarnclient");
  if (version.empty())
    version = ModuleConfig::GetVersion();
  // <extensions folder>/tool/<version>/libFennick.so: the siblings lie in
  // <extensions folder>/live/<ver>/ and <extensions folder>/zego_ext/<ver>/.
  const std::string module = Tool::GetModuleDir() + "/";
  // The slash added above lets a module folder that ends in "/tool" match too. A module in
  // /opt/ext/tool/1.2 gives /opt/ext as the extensions folder; without "/tool/" in the path the
  // folder stays empty and no sibling is looked up.
  const size_t tool_part = module.find("/tool/");
  const std::string extensions = tool_part == std::string::npos ? "" : module.substr(0, tool_part);
  // The version names one folder; anything else reads no file.
  const bool usable = !extensions.empty() && IsSingleName(live_ext_ver);
  // With live_ext_ver "3.1", sibling("live", "libLumeth.so") reads the version of <extensions
  // folder>/live/3.1/libLumeth.so. An unusable version still leaves the member in the answer, as
  // empty text.
  auto sibling = [&](const char* kind, const char* file) {
    return usable ? Tool::GetFileVersion(extensions + "/" + kind + "/" + live_ext_ver + "/" + file)
                  : std::string();
  };
  Json::Value data(Json::objectValue);
  // A fixed text, not read from the machine, unlike os_version and os_bit below.
  data["os_type"] = "win";
  data["os_version"] = Tool::GetOsName() + " " + Tool::GetOsEdition();
  data["os_bit"] = Tool::GetOsBits();
  data["version"] = version;
  data["guid"] = tool.ReadDeviceId();
  data["terminal_type"] = ModuleConfig::GetTerminalType();
  data["va_version"] = sibling("live", "libVantorMedia.so");
  data["vm_ext_version"] = sibling("live", "libLumeth.so");
  data["zego_version"] = sibling("zego_ext", "libzegoavkit.so");
  data["zego_ext_version"] = sibling("zego_ext", "libBrenlow.so");
  data["dll_version"] = Tool::GetFileVersion(program + "/libCorvane.so");
  AnswerText(callback, StyledJson(data));
}

void ToolEngine::OnCallMethod_JumpPage(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_JumpPage] params: " + platform::base::ShownText(params));
  Params parsed(params);
  std::string url;
  if (!parsed.is_object() || !parsed.ReadText("url", &url)) {
    Log(0, "[ToolEngine::OnCallMethod_JumpPage] url: error");
    AnswerFalse(callback);
    return;
  }
  // Only a web address reaches the opener, as its one argument.
  if (platform::os::RunUrlOpener(url, kUrlOpenerWaitMs) == 0) {
    AnswerRet(callback, true);
    return;
  }
  // Any result other than 0 from the opener ends here, as failure 4 with the page's own params as
  // its text.
  scaffold::AnswerFailure(callback, 4, params);
}

void ToolEngine::OnCallMethod_GetPageVersion(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_GetPageVersion] params: " + platform::base::ShownText(params));
  std::string text;
  if (!platform::base::ReadWholeFile(Tool::GetExeDir() + "/localpages/newClass/version.json",
                                     &text)) {
    // An unreadable file is answered with empty text, while a readable one without a usable
    // version gives an object whose page_version is empty. The page can tell the two apart.
    AnswerText(callback, "");
    return;
  }
  std::string page_version;
  Json::Value root;
  // isConvertibleTo also accepts a number, so a version written as 3 is returned as "3". An object
  // or array fails the test, which keeps asString from being called on it.
  if (platform::base::ParseJson(text, &root) && root.isObject() &&
      root["version"].isConvertibleTo(Json::stringValue))
    page_version = root["version"].asString();
  Json::Value answer(Json::objectValue);
  answer["page_version"] = page_version;
  AnswerText(callback, StyledJson(answer));
}

void ToolEngine::OnCallMethod_GetPagePath(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_GetPagePath] params: " + platform::base::ShownText(params));
  const std::string app_path = Tool::GetExeDir() + "/app.json";
  Log(0, "[ToolEngine::OnCallMethod_GetPagePath] app_path: " + app_path);
  std::string app_text;
  // app.json is read before the params are looked at, so without that file even malformed params
  // get the empty answer.
  if (!platform::base::ReadWholeFile(app_path, &app_text)) {
    AnswerText(callback, "");
    return;
  }
  std::string tn;
  Json::Value app;
  if (platform::base::ParseJson(app_text, &app) && app.isObject() &&
      app["tn"].isConvertibleTo(Json::stringValue))
    tn = app["tn"].asString();
  Log(0, "[ToolEngine::OnCallMethod_GetPagePath] pageTn: " + tn);
  bool utf8 = false;
  // Empty params are allowed and mean ret_utf8 false. Text that is present but doesn't parse is
  // refused, and a ret_utf8 that is not a bool is ignored.
  if (!params.empty()) {
    Params parsed(params);
    if (!parsed.parsed()) {
      AnswerFalse(callback);
      return;
    }
    if (parsed.IsBool("ret_utf8"))
      parsed.ReadBool("ret_utf8", &utf8);
  }
  std::string path;
  if (utf8) {
    path = platform::os::GetLocalAppDataFolder() + "/zarnclient/tarvolesk/localpages/" + tn + "/";
  } else {
    // Cuts the temporary folder at the first "Temp", with the case as written: /home/u/Temp/
    // becomes /home/u/. The slash in front of "Temp" stays and serves as the separator for the
    // next join. A folder without that word, such as /tmp/, is used whole.
    std::string base = Tool::GetTempDir();
    const size_t temp = base.find("Temp");
    if (temp != std::string::npos)
      base = base.substr(0, temp);
    path = base + "zarnclient/tarvolesk/localpages/" + tn + "/";
  }
  Log(0, "[ToolEngine::OnCallMethod_GetPagePath] path: " + path);
  Json::Value answer(Json::objectValue);
  answer["pagePath"] = path;
  AnswerText(callback, StyledJson(answer));
}

void ToolEngine::OnCallMethod_RemoveDir(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_RemoveDir] params: " + platform::base::ShownText(params));
  Params parsed(params);
  std::string path;
  if (!parsed.ReadText("filePath", &path)) {
    AnswerFalse(callback);
    return;
  }
  // Empty or malformed text is refused with a message of its own, before the path is compared with
  // the data folder.
  if (path.empty() || !IsValidUtf8(path)) {
    Log(3, "[ToolEngine::OnCallMethod_RemoveDir] decode error");
    AnswerMsgFailure(callback, 2, "[ToolEngine::OnCallMethod_RemoveDir] decode error");
    return;
  }
  bool remove_self = false;
  // A missing isRemoveDir means false. One that is present but unreadable refuses the whole call,
  // so a bad flag doesn't start a deletion with the default.
  if (parsed.Has("isRemoveDir") && !parsed.ReadBool("isRemoveDir", &remove_self)) {
    AnswerFalse(callback);
    return;
  }
  // Only the client's own data may be removed.
  if (!IsInsideRoot(Tool::GetDataDir(), path, false)) {
    Log(3, "[ToolEngine::OnCallMethod_RemoveDir] outside the data folder");
    AnswerFalse(callback);
    return;
  }
  if (Tool::DeleteDir(path, remove_self))
    AnswerRet(callback, true);
  else
    AnswerFalse(callback);
}

void ToolEngine::OnCallMethod_RemoveFile(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_RemoveFile] params: " + platform::base::ShownText(params));
  Params parsed(params);
  if (!parsed.IsString("fileName")) {
    AnswerFalse(callback);
    return;
  }
  std::string name;
  parsed.ReadText("fileName", &name);
  // This check must come before unlink, which would take any path the process has rights to.
  if (name.empty() || !IsInsideRoot(Tool::GetDataDir(), name, false)) {
    AnswerFalse(callback);
    return;
  }
  // unlink removes the name itself: for a symbolic link the link goes and its target stays. A
  // folder makes it fail, and the page gets false.
  if (unlink(name.c_str()) == 0)
    AnswerRet(callback, true);
  else
    AnswerFalse(callback);
}

void ToolEngine::OnCallMethod_GetSpeedNotAnswered(const std::string&, Callback* callback) {
  // These rows once had no handler and left the page waiting for ever; they
  // answer as an unknown method does.
  scaffold::AnswerFailure(callback, 1, "");
}

void ToolEngine::OnCallMethod_SaveImgToDesktop(const std::string& params, Callback* callback) {
  // The params carry a whole picture as base64, so the log takes just the first 256 characters.
  Log(0, "[ToolEngine::OnCallMethod_SaveImgToDesktop] params: " + params.substr(0, 256));
  const std::string param_error = "[ToolEngine::OnCallMethod_SaveImgToDesktop] param error";
  Params parsed(params);
  if (!parsed.IsString("buf") || !parsed.IsString("fileName")) {
    Log(0, param_error);
    AnswerMsgFailure(callback, 2, param_error);
    return;
  }
  std::string buf;
  std::string file_name;
  parsed.ReadText("buf", &buf);
  parsed.ReadText("fileName", &file_name);
  // The limit applies to the base64 text, not to the picture: four characters hold three bytes, so
  // 4,000,000 characters are at most 3,000,000 bytes. It is checked before a worker is started.
  if (static_cast<int64_t>(buf.size()) > values_.max_saved_picture_base64) {
    Log(0, param_error);
    AnswerMsgFailure(callback, 2, param_error);
    return;
  }
  // The texts are moved into the job, not copied, and the lambda is mutable so that it can move
  // them on. Once started, the job owes the answer; if the start fails, the job never runs and the
  // answer is given below.
  const bool started = threads_.Start(
      [this, buf = std::move(buf), file_name = std::move(file_name), callback]() mutable {
        SaveImgToDesktopJob(std::move(buf), std::move(file_name), callback);
      });
  if (!started) {
    const std::string text = "[ToolEngine::OnCallMethod_SaveImgToDesktop] thread detached failed";
    Log(3, text);
    AnswerMsgFailure(callback, -1, text);
  }
}

void ToolEngine::SaveImgToDesktopJob(std::string buf, std::string file_name, Callback* callback) {
  const std::string bytes = platform::base::Base64DecodeUntilInvalid(buf);
  buf.clear();
  std::string name;
  // The name is checked after unescaping, since that is the form that reaches the disk: an escape
  // could otherwise turn into a path separator behind the check.
  if (!Tool::UnescapeUnicode(file_name, &name) || !IsSingleName(name)) {
    const std::string text = "[ToolEngine::OnCallMethod_SaveImgToDesktop] param error";
    Log(0, text);
    AnswerMsgFailure(callback, 2, text);
    return;
  }
  const std::string folder = Tool::GetDesktopDirOrTemp();
  Tool::CreateDirs(folder);
  // Joined without a separator, so the folder text has to end in a slash.
  const std::string path = folder + name;
  // The last look at the stop state: from here on the write runs to its end. Code 4 with empty
  // text is also how the network and PDF jobs answer when the engine stops.
  if (threads_.stopping()) {
    scaffold::AnswerFailure(callback, 4, "");
    return;
  }
  // Written under a temporary name and renamed once flushed: a full disk or a kill midway leaves
  // the picture that had this name as it was, never a cut one.
  if (platform::base::WriteWholeFile(path, bytes) == platform::base::kWholeFileOk) {
    const std::string text =
        "[ToolEngine::OnCallMethod_SaveImgToDesktop] write file success, path: " + path;
    Log(0, text);
    // Success takes the same route as failure, with code 0, so the page gets a code and a message
    // in both cases.
    AnswerMsgFailure(callback, 0, text);
  } else {
    const std::string text =
        "[ToolEngine::OnCallMethod_SaveImgToDesktop] write file fail, path: " + path;
    Log(0, text);
    AnswerMsgFailure(callback, -1, text);
  }
}

void ToolEngine::GetDNSServer(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::GetDNSServer] params: " + platform::base::ShownText(params));
  std::string text;
  FILE* file = std::fopen(values_.resolv_conf_path.c_str(), "rb");
  // errno is saved at once, because later library calls may overwrite it before the message is
  // built.
  const int open_error = file ? 0 : errno;
  if (file) {
    char chunk[4096];
    size_t size;
    // Reading ends at the end of the file or once the text holds 1 MiB. The size is tested after
    // fread, so the chunk read at that point is dropped.
    while ((size = std::fread(chunk, 1, sizeof(chunk), file)) > 0 && text.size() < (1u << 20))
      text.append(chunk, size);
    std::fclose(file);
  }
  if (!file) {
    // The number is the errno of the fopen above; no function of the name in the message is called
    // here.
    const std::string message = "GetNetworkParams failed with error: " + std::to_string(open_error);
    Log(3, message);
    AnswerMsgFailure(callback, 1, message);
    return;
  }
  Json::Value servers(Json::arrayValue);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword;
    std::string address;
    // The first two words of a line count and the rest is ignored. A comment line fails because
    // its first word is not the keyword, and a bare "nameserver" fails because there is no second
    // word. With no match the answer holds an empty array.
    if ((words >> keyword >> address) && keyword == "nameserver")
      servers.append(address);
  }
  Json::Value answer(Json::objectValue);
  answer["dnsServer"] = servers;
  AnswerText(callback, StyledJson(answer));
}

void ToolEngine::GetNetworkType(const std::string& params, Callback* callback) {
  Log(0, "[ToolEngine::GetNetworkType] params: " + platform::base::ShownText(params));
  // The position in this table is the connection type, so the order must match the numbers from
  // GetConnectionType. A type outside 0 to 2 is answered with empty text.
  static const char* const kNames[] = {"NoConnection", "WireConnection", "WirelessConnection"};
  const int type = Tool::GetConnectionType();
  Json::Value answer(Json::objectValue);
  answer["connectionType"] = type >= 0 && type <= 2 ? kNames[type] : "";
  AnswerText(callback, StyledJson(answer));
}

// Copies the type, description and IPv4 data of each adapter into the form DecideConnectionType
// takes, and leaves the choice to it. Loopback is dropped first, because it says nothing about a
// connection to the outside.
int Tool::GetConnectionType() {
  std::vector<ConnectionAdapter> adapters;
  for (const base::guid::AdapterInfo& info : base::guid::ReadAdapters()) {
    if (info.loopback)
      continue;
    ConnectionAdapter adapter;
    adapter.type = info.type;
    adapter.description = info.description;
    adapter.ipv4 = info.ipv4;
    adapters.push_back(adapter);
  }
  return DecideConnectionType(adapters);
}

}  // namespace fennick
