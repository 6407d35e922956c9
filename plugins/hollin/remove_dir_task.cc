#include "plugins/hollin/remove_dir_task.h"

#include <json/json.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "plugins/hollin/styled_json.h"
#include "plugins/scaffold/extension_context.h"

namespace fs = std::filesystem;

namespace qeb {
namespace preload {
namespace {

// Qt keeps the events posted to one receiver in a list guarded by a lock of
// its own, made of futex calls that ThreadSanitizer cannot see in the
// system's Qt. Removal tasks that end together post one at a time under this
// lock instead, so the sanitizer sees the order Qt already keeps. Only a post
// happens under it: the connection is queued.
std::mutex& RemovalPostLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

RemoveDirTask::RemoveDirTask(ExtensionContext* context, QString path, bool isFile)
    : m_path(std::move(path)), m_isFile(isFile), m_context(context) {}

void RemoveDirTask::run() {
  const std::string path = m_path.toStdString();
  if (m_context)
    m_context->WriteLog(0, "[RemoveDirTask::run] dirPath: " + path + "remove start");
  std::error_code error;
  bool success;
  if (m_isFile) {
    success = fs::remove(path, error) && !error;
  } else {
    // remove_all removes links inside as links and never follows them.
    fs::remove_all(path, error);
    success = !error && !fs::exists(fs::symlink_status(path, error));
  }
  {
    std::lock_guard<std::mutex> post(RemovalPostLock());
    emit removeFinished(success, m_path);
  }
  if (m_context) {
    Json::Value name(Json::objectValue);
    name["event_name"] = "RemoveStatus";
    Json::Value data(Json::objectValue);
    data["ret"] = success ? "true" : "false";
    data["path"] = path;
    m_context->NotifyEvent(hollin::WriteStyledJson(name), hollin::WriteStyledJson(data));
    m_context->WriteLog(0, "[RemoveDirTask::run] dirPath: " + path +
                               "remove end, result: " + (success ? "1" : "0"));
  }
}

}  // namespace preload
}  // namespace qeb
