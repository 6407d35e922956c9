#include "installer/sorbel/install_upload.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "installer/sorbel/install_event_report.h"
#include "installer/sorbel/install_upload_log.h"
#include "installer/sorbel/main_application.h"
#include "installer/sorbel/sorbel_services.h"
#include "installer/sorbel/trace_log.h"
#include "platform/base/utf16.h"
#include "src/device_id/machine_guid.h"

namespace sorbel {
namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Settings, upload and registration; answers the signed URL of the upload, empty when nothing
// was signed.
std::string UploadInstallLog(const InstallReport& report) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  // Production: a refused lock leaves the settings as they were, and the run goes on.
  application->SetUploadConfig(false, base::guid::GetDeviceGuid(),
                               platform::base::Utf16ToUtf8(report.client_version),
                               platform::base::Utf16ToUtf8(report.upload_dir));
  application->Run();
  return application->GetFileUrl();
}

std::string (*g_log_upload)(const InstallReport&) = &UploadInstallLog;
std::set<std::string> (*g_process_names)() = nullptr;

}  // namespace

void SetLogUploadForTesting(std::string (*upload)(const InstallReport& report)) {
  g_log_upload = upload ? upload : &UploadInstallLog;
}

void SetProcessNamesForTesting(std::set<std::string> (*names)()) {
  g_process_names = names;
}

bool IsFilteredProcessName(const std::string& name) {
  static const char* const kFiltered[] = {
      "[system process]", "svchost.exe",  "system",        "registry",
      "smss.exe",         "csrss.exe",    "wininit.exe",   "services.exe",
      "winlogon.exe",     "lsass.exe",    "fontdrvhost.exe", "wudfhost.exe",
      "spoolsv.exe",      "dllhost.exe",  "dashost.exe",   "systemsettings.exe"};
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* filtered : kFiltered) {
    if (lower == filtered)
      return true;
  }
  return false;
}

std::set<std::string> CollectProcessNames() {
  std::set<std::string> names;
  DIR* proc = opendir("/proc");
  if (!proc)
    return names;
  while (dirent* entry = readdir(proc)) {
    const std::string pid(entry->d_name);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string base = "/proc/" + pid;
    // Kernel threads have no command line.
    if (ReadSmallFile(base + "/cmdline").empty())
      continue;
    std::string name;
    char target[4096];
    const ssize_t length = readlink((base + "/exe").c_str(), target, sizeof(target) - 1);
    if (length > 0) {
      std::string path(target, static_cast<size_t>(length));
      const std::string deleted = " (deleted)";
      if (path.size() > deleted.size() &&
          path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
      name = path.substr(path.rfind('/') + 1);
    } else {
      name = ReadSmallFile(base + "/comm");
      while (!name.empty() && name.back() == '\n')
        name.pop_back();
    }
    if (!name.empty() && !IsFilteredProcessName(name))
      names.insert(name);
  }
  closedir(proc);
  return names;
}

void RunInstallUpload(const InstallReport& report) {
  Trace("do upload");
  std::string log_file_url;
  if (!report.upload_dir.empty()) {
    std::string line;
    for (const std::string& name : g_process_names ? g_process_names() : CollectProcessNames())
      line += name + "\r\n";
    AppendInstallUploadLine(line);
    const std::string signed_url = g_log_upload(report);
    // The record carries the object's address without the query, which holds the token.
    if (signed_url.find('?') != std::string::npos)
      log_file_url = signed_url.substr(0, signed_url.find('?'));
  }
  SendInstallReport(report, log_file_url);
  Trace("do upload finish");
  ShutdownLogService();
}

}  // namespace sorbel
