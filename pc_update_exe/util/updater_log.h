// The updater's log: one spdlog logger, "message-handler", writing to the
// console and to a rotating file. Every step of the updater leaves a line.
#ifndef PC_UPDATE_EXE_UTIL_UPDATER_LOG_H_
#define PC_UPDATE_EXE_UTIL_UPDATER_LOG_H_

#include <string>

enum UpdaterLogLevel {
  kLogDebug = 0,
  kLogInfo = 1,
  kLogWarn = 2,
  kLogError = 3,
  kLogCritical = 4,
};

// Opens the log file |file_name| in |folder| (created when missing) at the
// file level named by |level_name| (trace, debug, info, warn, error, critical,
// case-insensitive; anything else is debug). Returns false when the logger
// cannot be made; the updater then runs without a log. The folder is kept
// for the network diagnosis files.
bool InitUpdaterLog(const std::string& folder,
                    const std::string& file_name,
                    const std::string& level_name);

// Writes one line at level 0..4 and flushes. Other levels only flush. Does
// nothing before InitUpdaterLog.
void UpdaterLog(int level, const std::string& text);

// The folder given to InitUpdaterLog; empty before.
std::string UpdaterLogFolder();

// Flushes and drops the logger (at process end).
void ShutdownUpdaterLog();

#endif  // PC_UPDATE_EXE_UTIL_UPDATER_LOG_H_
