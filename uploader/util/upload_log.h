// Dravik's own log: <path>/upload_log/zarn_upload.log, rotating.
#ifndef UPLOADER_UTIL_UPLOAD_LOG_H_
#define UPLOADER_UTIL_UPLOAD_LOG_H_

#include <string>

namespace app {

// Threshold of a level name, compared lower-cased: "trace" 0, "debug" 1,
// "info" 2, "warn" 3, "error" 4, "critical" 5; anything else 1.
int ParseLogLevel(const std::string& name);

// Sets up the rotating log in |folder| (created when missing). False when the
// folder or the file cannot be made; the run then goes on without a log.
bool InitUploadLogger(const std::string& folder,
                      const std::string& file_name,
                      const std::string& level_name);

// One line at level 0 debug, 1 info, 2 warn, 3 error, 4 critical; any other
// level, or a call before the set-up, writes nothing.
void LogWrite(int level, const std::string& text);

}  // namespace app

#endif  // UPLOADER_UTIL_UPLOAD_LOG_H_
