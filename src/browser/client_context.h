// The client's configuration object. Only the members the extension system
// reads are here so far; the browser host completes the class.
#ifndef SRC_BROWSER_CLIENT_CONTEXT_H_
#define SRC_BROWSER_CLIENT_CONTEXT_H_

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Corvane {

class ClientContext {
 public:
  // Built and loaded (app.json of the program folder) on the first call.
  static ClientContext* GetInstance();

  // Every value empty or false; nothing loaded.
  ClientContext();

  // Reads app.json from the program folder; false when it is missing.
  bool LoadLoaclConfig();
  // Reads one file in app.json format. false, with no field changed, when it
  // does not parse, is no object or lacks a required key. A value of the wrong
  // type counts as missing.
  bool LoadAppConfig(const std::string& path);

  std::string GetTn();
  bool disable_multi_process_mode();
  std::string sls_log_end_point();
  std::string sls_log_project_name();

  // Adds the entries of a proxy list {"data":[{"agency_ip","user_name",
  // "password"}, ...]}; entries lacking a member are skipped.
  void ParseProxyData(const std::string& text);
  void SetRequestParameters(const std::string& text);
  std::map<std::string, std::pair<std::string, std::string>> proxy_list();

 private:
  std::mutex lock_;
  std::string tn_;
  bool disable_multi_process_mode_ = false;
  std::string sls_log_end_point_;
  std::string sls_log_project_name_;
  std::string request_parameters_;
  std::map<std::string, std::pair<std::string, std::string>> proxy_list_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_CLIENT_CONTEXT_H_
