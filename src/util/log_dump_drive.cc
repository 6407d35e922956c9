#include "src/util/log_dump_drive.h"

#include <atomic>
#include <mutex>

#include "src/settings/core_settings.h"

namespace util {

namespace {
std::atomic<char> g_accepted_drive{'\0'};
}  // namespace

char DecideLogDumpDrive(const std::string& log_dump_drive, const std::string& drive_list) {
  if (log_dump_drive.empty() || drive_list.empty())
    return '\0';
  char letter = log_dump_drive[0];
  if (letter >= 'a' && letter <= 'z')
    letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z')
    return '\0';
  return drive_list.find(letter) == std::string::npos ? '\0' : letter;
}

void ReplaceDriveLetter(char drive, std::string* path) {
  if (!drive || !path)
    return;
  if (path->empty())
    path->push_back(drive);
  else
    (*path)[0] = drive;
}

std::string GetLogicalDriveString() {
  return std::string();
}

bool ApplyLogDumpDrive(std::string* path) {
  static std::once_flag decided;
  std::call_once(decided, [] {
    g_accepted_drive = DecideLogDumpDrive(settings::GetCoreSettings()->log_dump_drive,
                                          GetLogicalDriveString());
  });
  char drive = g_accepted_drive.load();
  ReplaceDriveLetter(drive, path);
  return drive != '\0';
}

}  // namespace util
