// Fuzz targets of the access path: the two query answers and the stored
// report summary, each read by a real engine (one per process).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "NetworkService.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"
#include "task/LogHandle.h"
#include "wire_fuzz_targets.h"

namespace jw_chat {
namespace fuzz {

namespace {

// The engine's work folder, removed at exit. It is made before the engine, so
// it goes after the report log that writes into it has stopped. It lies in
// memory where the system has such a folder: every input writes, renames and
// removes files there, which on a busy disk took most of each input's time.
struct WorkFolder {
  WorkFolder() {
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/quillet_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()))
      path = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!path.empty())
      std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// The engine the targets share, initialised with a work folder of its own so
// that stored files have somewhere to go.
ZariWrapper* Engine() {
  static WorkFolder folder;
  static ZariWrapper* engine = [] {
    base_chat::log::EnableConsole(false);
    ZariWrapper* created = ZariWrapper::GetInstance();
    created->Init("fuzz-app", "fuzz-key", folder.path, kDAZuzaRoleStudent);
    // The engine opened its file log; logging would only slow every input down.
    SilenceKitLog();
    JWSDKProperty property;
    property.logServer.protocol = "http";
    property.logServer.hostname = "log.test.invalid";
    property.logServer.backupIp = "127.0.0.1";
    property.logServer.url = "/log";
    created->SetSDKProperty(property);
    return created;
  }();
  return engine;
}

std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

int FuzzDispatchAnswer(const uint8_t* data, size_t size) {
  std::string error;
  Engine()->Queries().ParseDispatchData(Text(data, size), error);
  return 0;
}

int FuzzConfigAnswer(const uint8_t* data, size_t size) {
  std::string error;
  Engine()->Queries().ParseConfigData(Text(data, size), error);
  return 0;
}

int FuzzStoredSummary(const uint8_t* data, size_t size) {
  Engine();
  const std::string path = LogHandle::SummaryPath();
  const std::string folder = path.substr(0, path.rfind('/'));
  mkdir(folder.c_str(), 0700);
  FILE* file = fopen(path.c_str(), "wb");
  if (!file)
    return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  LogReport report;
  Engine()->Reports().FillUpLog(report);
  report.localIp = "10.0.0.5";
  report.timeStamp = 7;
  report.body = "{\"pri\":0,\"pridata\":{\"n\":1}}\n";
  NetworkService::GetInstance()->GetLogHandle().saveLogFile(report);
  unlink(LogHandle::FailLogPath().c_str());
  return 0;
}

}  // namespace fuzz
}  // namespace jw_chat
