// The settings of one upload run, shared by the crash and log uploader and by
// the installer's log upload. Every field is text.
#ifndef UPLOADER_COMMON_UPLOAD_CONFIG_H_
#define UPLOADER_COMMON_UPLOAD_CONFIG_H_

#include <string>
#include <vector>

namespace upload {

struct UploadConfig {
  std::string server_url;
  std::string type;
  std::string master_guid;
  std::string master_name;
  std::string master_version;
  std::string institution_id;
  std::string user_id;
  std::string description;
  std::string dump;
  std::string logs;
  std::string tn;
  // Further log folders: each a folder path, or the JSON text {"dir", "delete"}.
  std::vector<std::string> third_log;
  bool has_third_log = false;
  std::string path;
  std::string client_type;
  std::string del_update_log;
  std::string retry_times;
  std::string sls_report_bl;
};

}  // namespace upload

#endif  // UPLOADER_COMMON_UPLOAD_CONFIG_H_
