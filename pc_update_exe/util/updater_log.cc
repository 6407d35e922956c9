/*
 * Builds one logger with a console sink and a rotating file sink, and shares it through a
 * mutex-guarded pointer. UpdaterLog copies the pointer under the lock and writes outside it, so a
 * slow write does not hold the lock and a shutdown meanwhile leaves the copy valid. Lines written
 * before InitUpdaterLog has succeeded are dropped.
 */
#include "pc_update_exe/util/updater_log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <strings.h>

#include <memory>
#include <mutex>

#include "platform/base/rotating_log.h"
#include "platform/os/folders.h"

namespace {

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
std::string g_folder;

// The updater's log: a run writes a few hundred lines; 1 MiB holds the runs
// of days of checks.
constexpr size_t kMaxLogFileBytes = 1048576;
// Five older copies: at most 6 MiB in the update log folder.
constexpr size_t kRotatedFiles = 5;
// A line shows a server's answer or a path whole while small; past this it
// is cut.
constexpr size_t kMaxLogLineBytes = 64u << 10;

// "WARN" gives warn, while "warning" matches no entry and falls back to debug.
spdlog::level::level_enum LevelFromName(const std::string& name) {
  static const struct {
    const char* name;
    spdlog::level::level_enum level;
  } kLevels[] = {{"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
                 {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
                 {"error", spdlog::level::err},   {"critical", spdlog::level::critical}};
  for (const auto& entry : kLevels) {
    if (strcasecmp(entry.name, name.c_str()) == 0)
      return entry.level;
  }
  return spdlog::level::debug;
}

std::shared_ptr<spdlog::logger> Logger() {
  std::lock_guard<std::mutex> hold(g_mutex);
  return g_logger;
}

}  // namespace

bool InitUpdaterLog(const std::string& folder,
                    const std::string& file_name,
                    const std::string& level_name) {
  platform::os::CreateFolders(folder, 0700);
  std::shared_ptr<spdlog::logger> logger;
  try {
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    console->set_level(spdlog::level::trace);
    auto file = platform::base::RotatingLogSink::Open(
        folder + "/" + file_name,
        platform::base::LogFileBound{kMaxLogFileBytes, kRotatedFiles, kMaxLogLineBytes});
    if (!file)
      return false;
    // Only the file is filtered: the logger and the console stay at trace, so with "warn" an info
    // line shows on the console but not in the file.
    file->set_level(LevelFromName(level_name));
    spdlog::sinks_init_list sinks = {console, file};
    logger = std::make_shared<spdlog::logger>("message-handler", sinks);
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%P] [%l] %v");
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
  // The globals change only after everything was built, so a failed call leaves an earlier logger
  // and folder in place.
  std::lock_guard<std::mutex> hold(g_mutex);
  g_logger = logger;
  g_folder = folder;
  return true;
}

void UpdaterLog(int level, const std::string& text) {
  std::shared_ptr<spdlog::logger> logger = Logger();
  if (!logger)
    return;
  // The order must match UpdaterLogLevel, whose value is the index: 1 picks info, 3 picks err.
  static const spdlog::level::level_enum kLevels[] = {spdlog::level::debug, spdlog::level::info,
                                                      spdlog::level::warn, spdlog::level::err,
                                                      spdlog::level::critical};
  // The text goes in as an argument, so braces in a path or a server's answer are not read as
  // format fields.
  if (level >= 0 && level <= 4)
    logger->log(kLevels[level], "{}", text);
  logger->flush();
}

std::string UpdaterLogFolder() {
  std::lock_guard<std::mutex> hold(g_mutex);
  return g_folder;
}

void ShutdownUpdaterLog() {
  std::lock_guard<std::mutex> hold(g_mutex);
  if (g_logger)
    g_logger->flush();
  // g_folder is kept, so UpdaterLogFolder still answers after the shutdown.
  g_logger.reset();
}
