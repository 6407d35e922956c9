#include "installer/sorbel/install_upload.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "installer/sorbel/install_event_report.h"
#include "installer/sorbel/install_upload_log.h"
#include "installer/sorbel/sorbel_services.h"
#include "installer/sorbel/trace_log.h"

namespace sorbel {
namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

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
  if (!report.upload_dir.empty()) {
    std::string line;
    for (const std::string& name : CollectProcessNames())
      line += name + "\r\n";
    AppendInstallUploadLine(line);
  }
  // The log file itself is not uploaded yet, so the record never carries a file address.
  SendInstallReport(report, std::string());
  Trace("do upload finish");
  ShutdownLogService();
}

}  // namespace sorbel
