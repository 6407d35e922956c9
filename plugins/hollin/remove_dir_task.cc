#include "plugins/hollin/remove_dir_task.h"

#include <json/json.h>

#include <filesystem>
#include <system_error>

#include "plugins/hollin/styled_json.h"
#include "plugins/scaffold/extension_context.h"

namespace fs = std::filesystem;

namespace qeb {
namespace preload {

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
  emit removeFinished(success, m_path);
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
