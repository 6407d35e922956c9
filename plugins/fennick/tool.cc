/*
 * Holds the plug-in's shared state in one Tool object and offers stateless helpers for folders,
 * texts, names, disks and network choices. SetContext supplies the host's logger and LoadAppConfig
 * fills the settings from app.json; the accessors then hand out copies under mutex_, so any thread
 * may ask. Log and ReadDeviceId do nothing useful until a logger is set, and ClearContext may run
 * only once the engine's threads are joined. The folder overrides have a lock of their own,
 * because the static folder methods work without the object.
 */
#include "plugins/fennick/tool.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <json/value.h>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/executable_metadata.h"
#include "platform/os/folders.h"
#include "plugins/fennick/answers.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"
#include "src/system_info/system_info.h"

namespace fennick {
namespace {

// Guards the two overrides below; an empty text means no override. No method here holds this lock
// and mutex_ at the same time, so their order cannot matter.
std::mutex g_folders_mutex;
std::string g_exe_dir_override;
std::string g_module_dir_override;

// Uses lstat so that a link counts as present even when its target is gone; MakeUniqueName then
// never offers a name that such a link holds.
bool PathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

Tool& Tool::GetInstance() {
  // A static of the library, so that unloading the plug-in frees it.
  static Tool tool;
  return tool;
}

// Both pointers are borrowed from the caller and change together under the lock.
void Tool::SetContext(ExtensionContext* context, zarn::extension::IExtensionApiDelegate* logger) {
  std::lock_guard<std::mutex> lock(mutex_);
  context_ = context;
  logger_ = logger;
}

// Forgets the pointers without deleting them. From here on Log writes nothing and ReadDeviceId
// answers an empty text.
void Tool::ClearContext() {
  std::lock_guard<std::mutex> lock(mutex_);
  context_ = nullptr;
  logger_ = nullptr;
}

zarn::extension::IExtensionApiDelegate* Tool::logger() {
  std::lock_guard<std::mutex> lock(mutex_);
  return logger_;
}

void Tool::Log(int level, const std::string& text) {
  // The logger lives as long as the host; it is cleared only after every
  // thread of the engine has been joined, so the copy stays valid here.
  zarn::extension::IExtensionApiDelegate* writer = logger();
  if (writer)
    writer->WriteLog(level, text.c_str());
}

// Starts from the built-in defaults on each call, so a missing or broken app.json puts the
// settings back to them, while the three report texts keep their values. The file is read before
// the lock is taken, so other threads do not wait for the disk.
void Tool::LoadAppConfig() {
  std::string text;
  Json::Value config;
  settings::BuiltinSettings values;
  const bool parsed = platform::base::ReadWholeFile(GetExeDir() + "/app.json", &text) &&
                      platform::base::ParseJsonObject(text, &config);
  if (parsed)
    settings::ApplyAppJsonOverrides(config, &values);
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = values;
  // The three report texts are taken together or not at all: a file with only "tn" changes none of
  // them.
  if (parsed && config.isMember("tn") && config.isMember("sls_report_bl") &&
      config.isMember("sls_report_client_id")) {
    // Numbers and booleans become their text, 5 giving "5". Arrays and objects give an empty text,
    // as asString would throw on them.
    auto text_of = [](const Json::Value& value) {
      return value.isConvertibleTo(Json::stringValue) ? value.asString() : std::string();
    };
    tn_ = text_of(config["tn"]);
    sls_report_bl_ = text_of(config["sls_report_bl"]);
    sls_report_client_id_ = text_of(config["sls_report_client_id"]);
  }
}

// Returns a copy, as do the accessors below, so a reload on another thread cannot change the text
// while the caller reads it.
std::string Tool::tn() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tn_;
}

std::string Tool::sls_report_bl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sls_report_bl_;
}

std::string Tool::sls_report_client_id() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sls_report_client_id_;
}

settings::FennickSettings Tool::settings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_.fennick;
}

settings::BuiltinSettings Tool::builtin_settings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// An empty folder takes the override away again.
void Tool::SetExeDirForTesting(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  g_exe_dir_override = folder;
}

void Tool::SetModuleDirForTesting(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  g_module_dir_override = folder;
}

// The override wins. The inner block frees the lock before the platform is asked.
std::string Tool::GetExeDir() {
  {
    std::lock_guard<std::mutex> lock(g_folders_mutex);
    if (!g_exe_dir_override.empty())
      return g_exe_dir_override;
  }
  return platform::os::GetProgramFolder();
}

std::string Tool::GetModuleDir() {
  {
    std::lock_guard<std::mutex> lock(g_folders_mutex);
    if (!g_module_dir_override.empty())
      return g_module_dir_override;
  }
  Dl_info info;
  // The address of this very function leads to the library that contains it, which may lie in
  // another folder than the program. dladdr returns 0 on failure.
  if (dladdr(reinterpret_cast<void*>(&Tool::GetModuleDir), &info) == 0 || !info.dli_fname)
    return "";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  // "/opt/p/libx.so" gives "/opt/p".
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string Tool::GetTempDir() {
  return platform::os::GetTempFolderPath();
}

std::string Tool::GetDataDir() {
  const std::string base = platform::os::GetLocalAppDataFolder();
  // Without a base the answer stays empty; adding the suffix anyway would name a folder at the
  // root of the file system.
  return base.empty() ? "" : base + "/zarnclient/tarvolesk";
}

std::string Tool::GetDesktopDirOrTemp() {
  const std::string desktop = platform::os::GetDesktopFolder();
  struct stat info;
  // stat follows links, so a desktop that is a link to a folder counts too.
  if (!desktop.empty() && stat(desktop.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return desktop + "/";
  return GetTempDir();
}

std::string Tool::GetOsName() {
  return util::GetOSName();
}

// Answers the kernel release, or "unknown" when uname fails.
std::string Tool::GetOsEdition() {
  struct utsname names;
  if (uname(&names) != 0)
    return "unknown";
  return names.release;
}

std::string Tool::GetOsBits() {
  // Worked out once and kept. The machine name goes first, so x86_64 and aarch64 give "2"; the
  // size of a pointer in this build decides only when the name has no "64" in it.
  static const std::string bits = [] {
    struct utsname names;
    if (uname(&names) == 0 && std::strstr(names.machine, "64"))
      return std::string("2");
    return std::string(sizeof(void*) == 8 ? "2" : "1");
  }();
  return bits;
}

std::string Tool::GetFileVersion(const std::string& path) {
  return platform::os::ReadFileVersion(path);
}

std::string Tool::FormatLocalTime(const std::tm& local, int milliseconds) {
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0. The milliseconds are not padded, so 7 prints as
  // "7".
  std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d:%d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
  return text;
}

std::string Tool::GetLocalTimeText() {
  // Seconds and milliseconds come from one reading of the clock, so a second cannot tick over
  // between them.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int milliseconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  // The reentrant form fills the caller's struct; localtime shares one among all threads.
  localtime_r(&seconds, &local);
  return FormatLocalTime(local, milliseconds);
}

std::string Tool::ReadDeviceId() {
  zarn::extension::IExtensionApiDelegate* writer = logger();
  if (!writer)
    return "";
  // The buffer starts zeroed and strnlen stops at its end, so a delegate that writes nothing gives
  // an empty text and one that fills it without a terminator is not read past 512 bytes.
  char buffer[512] = {0};
  writer->GetDeviceId(buffer, sizeof(buffer));
  return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

std::string Tool::JsonString(const std::string& text) {
  return "\"" + scaffold::EscapeJsonText(text) + "\"";
}

std::string Tool::GetMachineInfo() {
  const std::string system_name = GetOsName() + " " + GetOsEdition();
  const std::string version = GetFileVersion(GetExeDir() + "/zarnclient");
  const std::string time = GetLocalTimeText();
  // Asked once, so the guid and both log lines go by the same answer. Without a logger there is no
  // device id, and the guid is an empty text.
  const bool has_logger = logger() != nullptr;
  std::string guid;
  if (has_logger) {
    guid = ReadDeviceId();
    Log(0, guid);
  }
  // The one-line layout pages and reports expect; every value is escaped, as
  // the os-release name is the machine's own text.
  const std::string text =
      "{\"version\": " + JsonString(version) + ", \"systemName\": " + JsonString(system_name) +
      ", \"guid\": " + JsonString(guid) + ", \"time\": " + JsonString(time) + "}";
  if (has_logger)
    Log(0, text);
  return text;
}

// Appends to pieces without clearing it, so callers start with an empty list.
void Tool::Split(const std::string& text,
                 const std::string& separator,
                 std::vector<std::string>* pieces) {
  if (text.empty())
    return;
  // An empty separator would be found at every position without moving the search on, and the loop
  // would not end.
  if (separator.empty()) {
    pieces->push_back(text);
    return;
  }
  size_t start = 0;
  for (;;) {
    const size_t found = text.find(separator, start);
    if (found == std::string::npos) {
      // Nothing is left after a separator at the end, so "a,,b," gives "a", "" and "b" with no
      // fourth piece.
      if (start < text.size())
        pieces->push_back(text.substr(start));
      return;
    }
    pieces->push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
}

std::string Tool::ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty())
    return text;
  size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    // Goes on behind the inserted text. Otherwise replacing "a" by "aa" would find its own output
    // forever.
    position += to.size();
  }
  return text;
}

// Puts the first free number before the extension: with x.jpg and x(1).jpg present the answer is
// x(2).jpg. A free path comes back unchanged.
std::string Tool::MakeUniqueName(const std::string& path) {
  if (!PathExists(path))
    return path;
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so a.b/name has no extension and becomes
  // a.b/name(1).
  if (dot == std::string::npos || dot < name_start)
    dot = path.size();
  const std::string stem = path.substr(0, dot);
  const std::string rest = path.substr(dot);
  for (int number = 1;; ++number) {
    const std::string candidate = stem + "(" + std::to_string(number) + ")" + rest;
    if (!PathExists(candidate))
      return candidate;
  }
}

// Creates the folders on the way to path and answers 0, -1 for a path over 256 bytes, or the errno
// of the first mkdir that failed. Folders made before a failure stay.
int Tool::CreateDirs(const std::string& path) {
  if (path.size() > 256)
    return -1;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\')
      continue;
    // The prefix ends with its separator: "d1/d2/file.png" tries "d1/" and "d1/d2/" and leaves the
    // file name alone.
    const std::string prefix = path.substr(0, i + 1);
    if (PathExists(prefix))
      continue;
    // EEXIST is no failure, as another thread or process may have made the folder since the check.
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
      return errno;
  }
  return 0;
}

bool Tool::UnescapeUnicode(const std::string& text, std::string* utf8) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t found = text.find("\\u", start);
    const std::string piece =
        text.substr(start, found == std::string::npos ? std::string::npos : found - start);
    // A text that begins with an escape has an empty piece before it, which is dropped.
    if (!piece.empty())
      pieces.push_back(piece);
    if (found == std::string::npos)
      break;
    start = found + 2;
  }
  std::vector<uint16_t> units;
  for (const std::string& piece : pieces) {
    uint32_t value = 0;
    for (char c : piece) {
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return false;
      // The mask keeps a long run of digits from overflowing. Only the low 16 bits are used below,
      // which are the last four digits.
      value = ((value << 4) | static_cast<uint32_t>(digit)) & 0xFFFFF;
    }
    units.push_back(static_cast<uint16_t>(value & 0xFFFF));
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high half needs a low half right behind it, and a low half met on its own is refused
      // below.
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
        return false;
      // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives 0x1F600. The extra step
      // of i then passes over the low half.
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      // Three bytes: 0x6D4B becomes E6 B5 8B.
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  *utf8 = out;
  return true;
}

// Removes the files and links below path but keeps the subfolders, emptied. The answer tells only
// whether the folder could be opened, not whether each removal worked.
bool Tool::DeleteDir(const std::string& path, bool remove_self) {
  std::string folder = path;
  // Trailing slashes go, but a path of "/" alone stays as it is.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  DIR* listing = opendir(folder.c_str());
  if (!listing)
    return false;
  // All names are read before anything is deleted, since removing entries during readdir may
  // change what it still returns; closing first also keeps the recursion from holding a descriptor
  // for each level.
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(listing);
  for (const std::string& name : names) {
    const std::string child = folder + "/" + name;
    struct stat info;
    if (lstat(child.c_str(), &info) != 0)
      continue;
    if (S_ISDIR(info.st_mode))
      DeleteDir(child, false);
    else
      unlink(child.c_str());  // a symbolic link goes as a file, never followed
  }
  // rmdir takes only an empty folder, so one that still has subfolders stays.
  if (remove_self)
    rmdir(folder.c_str());
  return true;
}

// Takes absolute paths only; a root such as "D:/" is refused, and GetDiskSpaceJson then reports
// zeros.
bool Tool::StatvfsSpace(const std::string& root, uint64_t* total, uint64_t* free) {
  if (root.empty() || root[0] != '/')
    return false;
  struct statvfs info;
  if (statvfs(root.c_str(), &info) != 0)
    return false;
  *total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  *free = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  return true;
}

// Knows two forms of path. "D:/data" asks the provider for "D:/", while a path starting with a
// slash is passed on whole. Other forms, and a failing or absent provider, give "0" for both
// values.
std::string Tool::GetDiskSpaceJson(const std::string& path, const SpaceProvider& provider) {
  std::vector<std::string> pieces;
  Split(path, ":/", &pieces);
  uint64_t total = 0;
  uint64_t free = 0;
  // The search for ":/" is needed because a bare "D" also splits into a single one-letter piece.
  if (!pieces.empty() && pieces[0].size() == 1 && path.find(":/") != std::string::npos) {
    // The provider writes to locals, so one that fails halfway leaves the zeros untouched.
    uint64_t t = 0;
    uint64_t f = 0;
    if (provider && provider(pieces[0] + ":/", &t, &f)) {
      total = t;
      free = f;
    } else {
      std::printf("ERROR: Call to GetDiskFreeSpaceEx() failed.\n");
    }
  } else if (!path.empty() && path[0] == '/') {
    uint64_t t = 0;
    uint64_t f = 0;
    if (provider && provider(path, &t, &f)) {
      total = t;
      free = f;
    }
  }
  std::printf("%s total %llu free %llu\n", path.c_str(), static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(free));
  Json::Value answer(Json::objectValue);
  // A shift by 20 turns bytes into whole MiB, rounded down: 512 GiB gives "524288".
  answer["totalSpace"] = std::to_string(total >> 20);
  answer["freeAvailable"] = std::to_string(free >> 20);
  return StyledJson(answer);
}

// The first adapter with a usable address and type 6 or 71 decides, so the order of the list
// matters; 0 means that none did.
int Tool::DecideConnectionType(const std::vector<ConnectionAdapter>& adapters) {
  for (const ConnectionAdapter& adapter : adapters) {
    if (adapter.ipv4.empty() || adapter.ipv4 == "0.0.0.0" || adapter.ipv4 == "255.255.255.255")
      continue;
    if (adapter.type == 6)
      return adapter.description.find("Wireless") != std::string::npos ? 2 : 1;
    if (adapter.type == 71)
      return 2;
  }
  return 0;
}

std::string Tool::GetProbeTarget(const std::string& province,
                                 const settings::FennickSettings& values) {
  std::string name = province;
  // Positions are in bytes, but the cut falls at the start of a whole character. A mark at
  // position 0 is left alone, as cutting there would leave no name.
  const size_t city = name.find("市");
  if (city != std::string::npos && city > 0)
    name = name.substr(0, city);
  const size_t state = name.find("省");
  if (state != std::string::npos && state > 0)
    name = name.substr(0, state);
  struct Region {
    // Unused places are null and skipped in the search.
    const char* names[5];
    const std::string* target;
  };
  const Region regions[] = {
      {{"北京", "天津", "河北", nullptr, nullptr}, &values.probe_server_north},
      {{"江苏", "上海", "浙江", "安徽", "湖北"}, &values.probe_server_east},
      {{"福建", "广东", "广西", "重庆", nullptr}, &values.probe_server_south},
  };
  for (const Region& region : regions) {
    for (const char* candidate : region.names) {
      // The whole shortened name has to match, so a province that is not listed gets the default
      // host.
      if (candidate && name == candidate)
        return *region.target;
    }
  }
  return values.default_probe_host;
}

std::string Tool::SpeedText(double speed) {
  char text[512];
  // "%f" writes six decimals, and the largest double needs 309 digits before the point, which
  // fits.
  std::snprintf(text, sizeof(text), "%f", speed);
  std::string result = text;
  const size_t dot = result.find('.');
  // Keeps the point and two digits: "1.239000" becomes "1.23". A text without a point, such as
  // "inf", stays whole.
  if (dot != std::string::npos && dot + 3 < result.size())
    result.resize(dot + 3);
  return result;
}

}  // namespace fennick
