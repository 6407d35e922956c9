// The plug-in's process-wide service object: the host links the engine hands
// it, the app.json values, the program folders, the machine description, and
// the small helpers every part of the plug-in uses.
#ifndef PLUGINS_FENNICK_TOOL_H_
#define PLUGINS_FENNICK_TOOL_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/settings/builtin_settings.h"
#include "zarn/extension/extension_api_delegate.h"

class ExtensionContext;

namespace fennick {

// One adapter as the connection-type decision sees it.
struct ConnectionAdapter {
  int type = 0;  // 6 Ethernet, 71 wireless, 23 PPP
  std::string description;
  std::string ipv4;  // first IPv4 address, dotted; empty when none
};

// Free and total space of the file system holding a path, in bytes.
using SpaceProvider = std::function<bool(const std::string& root, uint64_t* total, uint64_t* free)>;

class Tool {
 public:
  static Tool& GetInstance();

  // Set by the engine's start and cleared by its stop.
  void SetContext(ExtensionContext* context, zarn::extension::IExtensionApiDelegate* logger);
  void ClearContext();
  zarn::extension::IExtensionApiDelegate* logger();
  // One log line through the host; skipped while no logger is set.
  void Log(int level, const std::string& text);

  // Reads "tn", "sls_report_bl" and "sls_report_client_id" from
  // <program folder>/app.json when all three are there, and the plug-in's
  // settings (services, keys, timings) from the same file.
  void LoadAppConfig();
  std::string tn();
  std::string sls_report_bl();
  std::string sls_report_client_id();
  settings::FennickSettings settings();
  settings::BuiltinSettings builtin_settings();

  // The host program's folder, without a trailing "/".
  static std::string GetExeDir();
  // The folder of the plug-in library itself.
  static std::string GetModuleDir();
  // The temporary folder, ending in "/".
  static std::string GetTempDir();
  // The data folder of the client: <LocalAppData>/zarnclient/tarvolesk.
  static std::string GetDataDir();
  // The desktop folder with a final "/", or the temporary folder when the
  // desktop folder does not exist.
  static std::string GetDesktopDirOrTemp();

  // The machine-information JSON text, on one line:
  // {"version": …, "systemName": …, "guid": …, "time": …}.
  std::string GetMachineInfo();
  std::string ReadDeviceId();

  // The system name's two halves: the os-release name and the kernel release.
  static std::string GetOsName();
  static std::string GetOsEdition();
  // "2" on a 64-bit machine, else "1".
  static std::string GetOsBits();
  // The file version of a file carrying build metadata, else empty.
  static std::string GetFileVersion(const std::string& path);

  // "2024-05-01 09:07:03:7": the milliseconds without leading zeros.
  static std::string FormatLocalTime(const std::tm& local, int milliseconds);
  static std::string GetLocalTimeText();

  // Text helpers.
  static void Split(const std::string& text,
                    const std::string& separator,
                    std::vector<std::string>* pieces);
  static std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
  // The path itself when nothing of that name exists, else "<stem>(n)<ext>"
  // with the first free n; a path without "." gets "(n)" at the end.
  static std::string MakeUniqueName(const std::string& path);
  // Creates every missing folder before each "/" or "\" of the path; 0, the
  // errno of the first creation that failed, or -1 for a path over 256 bytes.
  static int CreateDirs(const std::string& path);
  // "\u6d4b\u8bd5" -> UTF-8. false for a piece that is not all hexadecimal
  // digits or a lone surrogate.
  static bool UnescapeUnicode(const std::string& text, std::string* utf8);
  // JSON text of a value as a string literal (quotes included).
  static std::string JsonString(const std::string& text);

  // Folders and disks.
  // Empties a folder (sub-folders are emptied and kept) and removes it when
  // asked; false when it cannot be listed. Symbolic links are removed as
  // files and never followed.
  static bool DeleteDir(const std::string& path, bool remove_self);
  // {"totalSpace", "freeAvailable"} in MB of the drive named by "X:/…"; any
  // other path is measured when it is absolute.
  static std::string GetDiskSpaceJson(const std::string& path, const SpaceProvider& provider);
  // statvfs: total blocks and free blocks (not those available to the caller).
  static bool StatvfsSpace(const std::string& root, uint64_t* total, uint64_t* free);

  // Network helpers.
  // 0 no usable adapter, 1 wired, 2 wireless.
  static int DecideConnectionType(const std::vector<ConnectionAdapter>& adapters);
  static int GetConnectionType();
  static std::string GetProbeTarget(const std::string& province,
                                    const settings::FennickSettings& values);
  // "%f", cut two characters after the first ".".
  static std::string SpeedText(double speed);

  // Replaces the folders that come from the process (tests); empty restores.
  static void SetExeDirForTesting(const std::string& folder);
  static void SetModuleDirForTesting(const std::string& folder);

 private:
  Tool() = default;

  std::mutex mutex_;
  ExtensionContext* context_ = nullptr;
  zarn::extension::IExtensionApiDelegate* logger_ = nullptr;
  std::string tn_ = "-";
  std::string sls_report_bl_ = "-";
  std::string sls_report_client_id_ = "-";
  settings::BuiltinSettings settings_;
};

}  // namespace fennick

#endif  // PLUGINS_FENNICK_TOOL_H_
