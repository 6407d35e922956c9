#include "uploader/util/upload_log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/base/rotating_log.h"
#include "platform/os/folders.h"

namespace app {

namespace {

// The uploader's own log: a run writes a few hundred lines (the files it
// collects, each upload's answer); 5 MiB holds many runs.
constexpr size_t kUploadLogFileBytes = 5242880;
// Eight older copies: the runs of weeks of daily uploads stay for a support
// question, at most 45 MiB.
constexpr size_t kUploadLogRotatedFiles = 8;
// A line shows a server's answer or a configuration whole while small; past
// this it is cut.
constexpr size_t kUploadLogLineBytes = 64u << 10;

std::shared_ptr<spdlog::logger>& Logger() {
  static std::shared_ptr<spdlog::logger> logger;
  return logger;
}

}  // namespace

int ParseLogLevel(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "trace")
    return 0;
  if (lower == "debug")
    return 1;
  if (lower == "info")
    return 2;
  if (lower == "warn")
    return 3;
  if (lower == "error")
    return 4;
  if (lower == "critical")
    return 5;
  return 1;
}

bool InitUploadLogger(const std::string& folder,
                      const std::string& file_name,
                      const std::string& level_name) {
  spdlog::drop_all();
  Logger().reset();
  if (platform::os::CreateFolders(folder, 0700) != 0)
    return false;
  try {
    auto sink = platform::base::RotatingLogSink::Open(
        folder + "/" + file_name,
        platform::base::LogFileBound{kUploadLogFileBytes, kUploadLogRotatedFiles,
                                     kUploadLogLineBytes});
    if (!sink)
      return false;
    sink->set_level(static_cast<spdlog::level::level_enum>(ParseLogLevel(level_name)));
    auto logger = std::make_shared<spdlog::logger>("message-handler", sink);
    logger->set_level(spdlog::level::trace);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%d %H:%M:%S.%e] [%P] [%l] %v", spdlog::pattern_time_type::local, "\r\n"));
    Logger() = logger;
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void LogWrite(int level, const std::string& text) {
  const std::shared_ptr<spdlog::logger>& logger = Logger();
  if (!logger || level < 0 || level > 4)
    return;
  // Level 0 is debug, one above spdlog's trace.
  logger->log(static_cast<spdlog::level::level_enum>(level + 1), "{}", text);
  logger->flush();
}

}  // namespace app
