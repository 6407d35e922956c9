// What the crash and log uploader Dravik needs: the dump and log folders,
// upload_config.json, and the uploader's start.
#ifndef SRC_FILE_COLLECTOR_APP_FILE_COLLECTOR_H_
#define SRC_FILE_COLLECTOR_APP_FILE_COLLECTOR_H_

#include <string>
#include <vector>

namespace file_collector {

// Starts <program folder>/Dravik detached (it outlives the client and is not
// left a zombie) with the argv elements --type=<type>, --path=<data folder>,
// --tn=<tn> and, when asked, --del_update_log=true. Returns 0 or an errno value.
int StartUploader(const std::string& type, const std::string& tn, bool del_update_log);
// The argv StartUploader runs.
std::vector<std::string> UploaderArgv(const std::string& program_folder,
                                      const std::string& data_folder, const std::string& type,
                                      const std::string& tn, bool del_update_log);

}  // namespace file_collector

// Every function reads the process settings. A tn that is not a plain name
// gives no upload_config file (a log line says why).
class AppFileCollector {
 public:
  // Replaces upload_config.json with the client's keys; false (logged) when
  // it could not be written.
  static bool WriteBasicUploadInfo();
  // Adds a folder, or a {"dir","delete"} JSON text, verbatim to "third_log"
  // unless that exact text is there already. A broken file is left untouched.
  static void WriteThirdLogDir(const std::string& dir);
  static std::string GetDumpDir();  // created when missing
  static std::string GetLogDir();
  // <data folder>/zarnclient/tarvolesk/upload_config/<tn>/upload_config.json;
  // empty when the tn is not a plain name.
  static std::string GetUploadConfigPath();
  static void StartFileUpload(const std::string& type);
  static void StartFileUpload(const std::string& type, bool del_update_log);
};

#endif  // SRC_FILE_COLLECTOR_APP_FILE_COLLECTOR_H_
