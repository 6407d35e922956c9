#ifndef SRC_BROWSER_CLOUD_CONFIG_H_
#define SRC_BROWSER_CLOUD_CONFIG_H_

#include <string>

namespace Corvane {

// The configuration the cloud service hands out for the next start. Until the
// request and the stored file are built, nothing is stored and nothing is
// requested: Load answers false and StartRequest does nothing.
class CloudConfig {
 public:
  // Whether a stored configuration for |tn| is ready at ConfigFilePath().
  bool Load(const std::string& tn);
  // Fetches the configuration for the next start in the background.
  void StartRequest(const std::string& request_url);

  const std::string& config_file_path() const { return config_file_path_; }
  // The version of the configuration applied at this start; empty when none.
  const std::string& strategy_version() const { return strategy_version_; }

 private:
  std::string config_file_path_;
  std::string strategy_version_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_CLOUD_CONFIG_H_
