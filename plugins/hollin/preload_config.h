// What every preload task copies when it is made: the queue's configuration
// and the tools it runs.
#ifndef PLUGINS_HOLLIN_PRELOAD_CONFIG_H_
#define PLUGINS_HOLLIN_PRELOAD_CONFIG_H_

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
namespace base {
class Sleeper;
}
}  // namespace platform

namespace hollin {
class ToolLedger;
}

namespace qeb {
namespace preload {

// The configuration block.
struct PreloadConfig {
  QString downloadRootDir;
  QString unzipRootDir;
  QString downloadOriginPath;
  QString unzipOriginPath;
  QString unzipToolDir;
  QString patchToolDir;
  QString limitRate = QStringLiteral("500k");
  int threadNum = 3;
  QString configPath;
};

// The Debian programs used when no configured tool passes the ownership
// check, their limits and the CA bundle curl verifies servers against.
struct ToolSettings {
  std::string curlPath = "/usr/bin/curl";
  std::string sevenZipPath = "/usr/bin/7z";
  std::string bspatchPath = "/usr/bin/bspatch";
  int64_t toolTimeoutMs = 2 * 60 * 60 * 1000;
  int64_t curlConnectTimeoutMs = 15000;
  int64_t curlStallTimeoutMs = 30000;
  std::string caBundle;
  // Pauses between download passes; a stop cuts them short.
  std::shared_ptr<platform::base::Sleeper> sleeper;
  // Where started tools are recorded for crash recovery (may be null).
  std::shared_ptr<hollin::ToolLedger> ledger;
};

}  // namespace preload
}  // namespace qeb

#endif  // PLUGINS_HOLLIN_PRELOAD_CONFIG_H_
