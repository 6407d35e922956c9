/*
 * Takes JSON requests from the page, keeps the configuration and work lists in d, and feeds the
 * records as PreloadTask jobs to a pool. setExternInfo and setWorkList fill d; startAllWork then
 * makes the folders, takes back broken move-ins and queues both lists. The tasks call back
 * directly from run() through onTaskStart, onTaskFinished and addNewTask, and a result goes to the
 * status callback or, without one, out as a signal. m_taskLock is not recursive, so it is let go
 * before logging, stopping the pool or deleting a task, since these may come back into the
 * manager.
 */
#include "plugins/hollin/preload_manager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>

#include <filesystem>
#include <system_error>

#include "platform/base/clock.h"
#include "plugins/hollin/data_reporter.h"
#include "plugins/hollin/downloader_helpers.h"
#include "plugins/hollin/json_document.h"
#include "plugins/hollin/path_guard.h"
#include "plugins/hollin/preload_task.h"
#include "plugins/hollin/preload_task_pool.h"
#include "plugins/hollin/remove_dir_task.h"
#include "plugins/hollin/styled_json.h"
#include "plugins/hollin/unpack_staging.h"
#include "plugins/scaffold/extension_context.h"

namespace fs = std::filesystem;

namespace qeb {
namespace preload {

namespace {

QString HomeFolder() {
  QByteArray home = qgetenv("HOME");
  return QString::fromUtf8(home);
}

// Folders arrive as hex text whose decoded bytes are read as UTF-8. A value that is not a string
// reads as empty text.
QString DecodeFolder(const QJsonValue& value) {
  std::string hex = value.toString().toStdString();
  return QString::fromUtf8(QByteArray::fromStdString(hollin::HexDecode(hex)));
}

}  // namespace

PreloadManager::PreloadManager(QObject* parent,
                               ExtensionContext* context,
                               ToolSettings tools,
                               platform::base::Clock* clock)
    : QObject(parent),
      d(new PreloadManagerData),
      m_context(context),
      m_tools(std::move(tools)),
      m_clock(clock ? clock : platform::base::SystemClock()) {
  // These defaults hold until setExternInfo replaces them. With HOME unset the home text is empty
  // and the download root becomes "/preload/zip".
  const QString home = HomeFolder();
  d->config.downloadRootDir = home + "/" + "preload/zip";
  d->config.unzipRootDir = home + "/" + "preload";
  d->config.configPath = computeConfigPath(d->config.downloadRootDir);
}

PreloadManager::~PreloadManager() {
  // Set before the stop so that sendEvent holds back the pause event stopAllWork would send. Each
  // PreloadTask shares ownership of the manager, so none is left when this runs.
  m_destroyed.store(true);
  stopAllWork();
}

// The local day names the file. The path is worked out when the download root is set, not at each
// use, so it keeps its day until the root is set again.
QString PreloadManager::computeConfigPath(const QString& downloadRoot) {
  QString today = QDateTime::fromMSecsSinceEpoch(m_clock->NowMs()).toLocalTime().toString(
      QStringLiteral("yyyy_MM_dd"));
  return QStringLiteral("%1/%2_config.ini").arg(downloadRoot, today);
}

void PreloadManager::writeLog(int level, const QString& text) {
  if (m_context)
    m_context->WriteLog(level, text.toStdString());
}

PreloadConfig PreloadManager::config() {
  std::lock_guard<std::mutex> guard(m_taskLock);
  return d->config;
}

// The plain pointer does not keep the pool alive: destroy() drops the manager's share of it.
PreloadTaskPool* PreloadManager::taskPool() {
  std::lock_guard<std::mutex> guard(m_taskLock);
  return d->taskPool.get();
}

bool PreloadManager::working() {
  std::lock_guard<std::mutex> guard(m_taskLock);
  return d->working;
}

void PreloadManager::setStatusCallback(StatusCallback callback) {
  m_statusCallback.store(callback);
}

// Keys that are absent keep their present value, so a request may change a single setting. Tasks
// copy the configuration when they are made; those already queued go on with the old one.
bool PreloadManager::setExternInfo(const QByteArray& data, QString* error) {
  writeLog(0, "[PreloadManager::setExternInfo] get data");
  QJsonDocument document;
  const platform::base::JsonStatus parsed = ParseJsonDocument(data, &document);
  QString failure;
  if (parsed != platform::base::kJsonOk) {
    failure = "[PreloadManager::setExternInfo] json parse error code " +
              QString::number(parsed) + "error msg:" + JsonStatusText(parsed);
  } else if (!document.isObject()) {
    failure = "[PreloadManager::setExternInfo] json not contains a object.";
  }
  if (!failure.isEmpty()) {
    writeLog(0, failure);
    if (error)
      *error = failure;
    return false;
  }
  QJsonObject object = document.object();
  std::lock_guard<std::mutex> guard(m_taskLock);
  PreloadConfig& config = d->config;
  if (object.contains("downloadRootDir")) {
    config.downloadRootDir = DecodeFolder(object.value("downloadRootDir"));
    // The configuration file lies in the download root, so its path must follow a new root;
    // setWorkList cleans the folder this path names.
    config.configPath = computeConfigPath(config.downloadRootDir);
  }
  if (object.contains("unzipRootDir"))
    config.unzipRootDir = DecodeFolder(object.value("unzipRootDir"));
  if (object.contains("downloadOriginPath"))
    config.downloadOriginPath = DecodeFolder(object.value("downloadOriginPath"));
  if (object.contains("unzipOriginPath"))
    config.unzipOriginPath = DecodeFolder(object.value("unzipOriginPath"));
  if (object.contains("limitRate"))
    config.limitRate = object.value("limitRate").toString();
  // The detour through a variant takes both 4 and "4". Text that is no number gives 0, which the
  // lower bound below raises to 1.
  if (object.contains("threadNum"))
    config.threadNum = object.value("threadNum").toVariant().toInt();
  if (object.contains("unzipToolDir"))
    config.unzipToolDir = DecodeFolder(object.value("unzipToolDir"));
  if (object.contains("patchToolDir"))
    config.patchToolDir = DecodeFolder(object.value("patchToolDir"));
  if (config.threadNum < 1)
    config.threadNum = 1;
  return true;
}

bool PreloadManager::setWorkList(const QByteArray& data, QString* error) {
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    // Cleared even when the new list turns out to be unreadable. Until this happens, addTask skips
    // the ids that have ended, so sending the same list again is what lets them run again.
    d->finishedTasks.clear();
  }
  writeLog(0, "[PreloadManager::setWorkList] got data:" + QString::fromUtf8(data));
  QJsonDocument document;
  const platform::base::JsonStatus parsed = ParseJsonDocument(data, &document);
  QString failure;
  if (parsed != platform::base::kJsonOk) {
    failure = "[PreloadManager::setWorkList] json parse error code:" + QString::number(parsed) +
              "error msg:" + JsonStatusText(parsed);
  } else if (!document.isObject()) {
    failure = "[PreloadManager::setWorkList] json not contains an object.";
  }
  if (!failure.isEmpty()) {
    writeLog(0, failure);
    if (error)
      *error = failure;
    return false;
  }
  WorkListContent content = ReadWorkList(document.object());
  QString configPath;
  {
    // A part the document does not carry keeps its earlier list. The path is copied out so that
    // the file work below runs without the lock.
    std::lock_guard<std::mutex> guard(m_taskLock);
    if (content.hasCommon)
      d->commonTasks = content.common;
    if (content.hasList)
      d->listTasks = content.list;
    configPath = d->config.configPath;
  }
  // Configuration files of earlier days go; today's stays.
  QFileInfo configInfo(configPath);
  QDir folder = configInfo.absoluteDir();
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
    if (entry.suffix() == QLatin1String("ini") &&
        entry.absoluteFilePath() != configInfo.absoluteFilePath())
      QFile::remove(entry.absoluteFilePath());
  }
  return true;
}

// Needs m_taskLock held. threadNum is read here when the pool is made; a later setExternInfo does
// not resize a pool that exists.
std::shared_ptr<PreloadTaskPool> PreloadManager::ensurePoolLocked() {
  if (!d->taskPool)
    d->taskPool = std::make_shared<PreloadTaskPool>(d->config.threadNum);
  return d->taskPool;
}

// True means that the records were handed on, not that they succeeded: results come later through
// onTaskFinished. The lock is taken in short sections, because making folders, recovery and
// logging happen between them.
bool PreloadManager::startAllWork(QString* error) {
  QString downloadRoot, unzipRoot, unzipOrigin;
  bool empty;
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    if (m_shutDown.load()) {
      // After destroy() the caller gets the same answer as for an empty list.
      if (error)
        *error = "work list is empty";
      return false;
    }
    empty = d->commonTasks.isEmpty() && d->listTasks.isEmpty();
    downloadRoot = d->config.downloadRootDir;
    unzipRoot = d->config.unzipRootDir;
    unzipOrigin = d->config.unzipOriginPath;
  }
  // Logged outside the lock: the log goes through the host.
  if (empty) {
    writeLog(0, "[PreloadManager::startAllWork] work is empty");
    if (error)
      *error = "work list is empty";
    return false;
  }
  struct Root {
    const QString& folder;
    const char* error;
  } const roots[] = {{downloadRoot, "create download dir failed"},
                     {unzipRoot, "create unzip dir failed"}};
  for (const Root& root : roots) {
    // An empty root counts as a failure too, since there is no folder to make.
    if (!root.folder.isEmpty() && QDir().mkpath(root.folder))
      continue;
    writeLog(0, "[PreloadManager::startAllWork] " + root.folder + "create failed");
    StatusCallback callback = m_statusCallback.load();
    if (callback)
      callback(PRELOAD_DIR_CREATE, "make dir failed", QString(), QString(), m_context);
    else
      emit workStatus(PRELOAD_DIR_CREATE, "make dir failed", QString());
    if (error)
      *error = root.error;
    return false;
  }
  // A run killed while it moved a package in left its folder part old, part new: that move-in is
  // taken back before the pages are told of anything there.
  hollin::UnpackStaging::Recover(unzipRoot.toStdString());
  if (!unzipOrigin.isEmpty())
    hollin::UnpackStaging::RecoverAllIn(unzipOrigin.toStdString());
  QList<ResInfo> common, list;
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    ensurePoolLocked();
    d->working = true;
    // Copies, because addTask takes the lock again for each record and a task that ends meanwhile
    // may bring in a new list. The common records are queued ahead of the others.
    common = d->commonTasks;
    list = d->listTasks;
  }
  addTask(common);
  addTask(list);
  return true;
}

void PreloadManager::addTask(const QList<ResInfo>& records) {
  writeLog(0, "[PreloadManager::addTask] list: " + QString::number(records.size()));
  for (const ResInfo& record : records) {
    // Lives outside the guarded block so that it outlasts the guard: ~PreloadTask calls
    // releaseQueued, which takes m_taskLock and would hang if this thread still held it.
    std::unique_ptr<PoolJob> refused;
    {
      std::lock_guard<std::mutex> guard(m_taskLock);
      if (d->finishedTasks.contains(record.resourceName))
        continue;
      refused = startTaskLocked(record);
    }
    // Left for the next start, like a record that is still running.
    if (refused)
      writeLog(3, "[PreloadManager::addTask] queue full, not queued: " + record.resourceName);
  }
}

// Null covers three cases: the task was queued, its id is already taken, or the manager has no
// pool or is shut down. A returned task therefore means one thing, a full queue.
std::unique_ptr<PoolJob> PreloadManager::startTaskLocked(const ResInfo& record) {
  if (m_shutDown.load() || !d->taskPool)
    return nullptr;
  // A record already queued or running must not run a second time at once:
  // both tasks would write the same files.
  if (d->runningTasks.contains(record.resourceName) || d->queuedTasks.contains(record.resourceName))
    return nullptr;
  // The id is taken before the pool sees the task. It is given back by onTaskFinished once the
  // task has run, or by the task's destructor if it never did, which also covers a refusal here.
  d->queuedTasks.insert(record.resourceName);
  std::unique_ptr<PoolJob> task = std::make_unique<PreloadTask>(
      d->config, record, shared_from_this(), m_tools, d->taskPool.get());
  if (d->taskPool->start(task))
    return nullptr;
  return task;
}

// Turns the caller's patch record, in place, into one for the full package. With baseFileName
// empty the new task does not patch, and its failure does not lead here again, so a record falls
// back once at most.
void PreloadManager::addNewTask(ResInfo& info) {
  writeLog(0, "[PreloadManager::addNewTask] info: " + info.fullResourceName);
  info.baseFileName.clear();
  info.resourceName = info.fullResourceName;
  info.resourceUrl = info.fullResourceUrl;
  info.resourceMd5 = info.fullResourceMd5;
  info.resourceSize = info.fullResourceSize;
  info.cdns = info.fullCdns;
  info.ips = info.fullIps;
  std::unique_ptr<PoolJob> refused;
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    // After a stop nothing is queued. finishedTasks is not asked, because the patch task has just
    // put its own id there and the full package may bear the same name.
    if (d->working && d->taskPool)
      refused = startTaskLocked(info);
  }
  if (refused)
    writeLog(3, "[PreloadManager::addNewTask] queue full, not queued: " + info.resourceName);
}

// Called from the task's destructor, so a task must not be deleted by a thread that holds
// m_taskLock.
void PreloadManager::releaseQueued(const QString& id) {
  std::lock_guard<std::mutex> guard(m_taskLock);
  d->queuedTasks.remove(id);
}

bool PreloadManager::stopAllWork() {
  writeLog(0, "[PreloadManager::stopAllWork]");
  std::shared_ptr<PreloadTaskPool> pool;
  // Stays null when no task is running and becomes an array with the first append, so the event
  // carries one or the other.
  Json::Value names(Json::nullValue);
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    pool = d->taskPool;
    if (pool) {
      // With this off, the tasks cut short by the stop end without a result to the page, and
      // addNewTask starts no full package in their place.
      d->working = false;
      for (auto it = d->runningTasks.constBegin(); it != d->runningTasks.constEnd(); ++it)
        names.append(it.key().toStdString());
    }
  }
  // Outside the lock: dropping queued tasks releases their ids.
  if (pool)
    pool->stop();
  Json::Value name(Json::objectValue);
  name["event_name"] = "download_tasklist_pause";
  Json::Value data(Json::objectValue);
  data["resource_name"] = names;
  sendEvent(name, data);
  return true;
}

// Each entry is appended to |root| as it stands, so it must bring its own separator. With root
// "/a/zip", "/x" gives "/a/zip/x", while "x" gives "/a/zipx", whose parent "/a" is outside the
// root and is refused. Removals run later in the pool; true means that the request was read.
bool PreloadManager::removeResource(const QByteArray& data, const QString& root) {
  writeLog(0, "[PreloadManager::removeResource] get data");
  QJsonDocument document;
  const platform::base::JsonStatus parsed = ParseJsonDocument(data, &document);
  if (parsed != platform::base::kJsonOk) {
    writeLog(0, "[PreloadManager::removeResource] json parse error code " +
                    QString::number(parsed) + "error msg:" + JsonStatusText(parsed));
    return false;
  }
  if (!document.isObject()) {
    writeLog(0, "[PreloadManager::removeResource] json not contains a object.");
    return false;
  }
  QJsonObject object = document.object();
  if (!object.contains("data"))
    return true;
  std::shared_ptr<PreloadTaskPool> pool;
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    if (m_shutDown.load())
      return true;
    // A removal may come before the first start, so the pool is made here if need be.
    pool = ensurePoolLocked();
  }
  const std::string rootText = root.toStdString();
  for (const QJsonValue& entry : object.value("data").toArray()) {
    const QString path = root + entry.toString();
    const std::string pathText = path.toStdString();
    // Only what lies strictly below the root may go: a plain last name in a
    // folder inside the root. The last name is not resolved, so a link is
    // judged, and removed, as itself.
    fs::path normal = fs::path(pathText).lexically_normal();
    // A trailing slash leaves an empty last name: "/a/zip/x/" is cut back to "/a/zip/x" before the
    // name is taken.
    if (!normal.has_filename())
      normal = normal.parent_path();
    const std::string last = normal.filename().string();
    if (!hollin::IsPlainName(last) ||
        !hollin::IsInsideRoot(normal.parent_path().string(), rootText, false)) {
      writeLog(3, "[PreloadManager::removeResource] refused path: " + path);
      Json::Value name(Json::objectValue);
      name["event_name"] = "RemoveStatus";
      Json::Value result(Json::objectValue);
      result["ret"] = "false";
      result["path"] = pathText;
      sendEvent(name, result);
      continue;
    }
    std::error_code error;
    // Looks at the entry without following a link. A path that is not there is passed over without
    // an event.
    fs::file_status status = fs::symlink_status(normal, error);
    if (error || !fs::exists(status))
      continue;
    // A link to a folder is not a folder in this status, so the last argument is true for it as
    // for a file. The typed pointer is kept for the connect below, as |task| knows only the base
    // class.
    auto* removal = new RemoveDirTask(m_context, QString::fromStdString(normal.string()),
                                      !fs::is_directory(status));
    std::unique_ptr<PoolJob> task(removal);
    // Connected before the start, because the job may finish at once on its own thread. The queued
    // connection brings the notice to the manager's thread.
    connect(removal, &RemoveDirTask::removeFinished, this, &PreloadManager::onRemoveFinished,
            Qt::QueuedConnection);
    if (pool->start(task))
      continue;
    // The queue is full: the page hears that this path stays.
    writeLog(3, "[PreloadManager::removeResource] queue full, not removed: " + path);
    Json::Value name(Json::objectValue);
    name["event_name"] = "RemoveStatus";
    Json::Value result(Json::objectValue);
    result["ret"] = "false";
    result["path"] = pathText;
    sendEvent(name, result);
  }
  return true;
}

QJsonObject PreloadManager::currentTaskInfo() {
  std::lock_guard<std::mutex> guard(m_taskLock);
  QJsonArray tasks;
  for (auto it = d->runningTasks.constBegin(); it != d->runningTasks.constEnd(); ++it) {
    QJsonObject task;
    task["coursewareId"] = it.key();
    QFileInfo file(it.value());
    // The size on disk at this moment serves as the progress. It is 0 while the package file has
    // not been created.
    task["downloadSize"] = file.exists() ? static_cast<double>(file.size()) : 0.0;
    tasks.append(task);
  }
  QJsonObject result;
  result["currentTask"] = tasks;
  return result;
}

void PreloadManager::onTaskStart(QString path, QString id) {
  writeLog(0, "[PreloadManager::onTaskStart] path: " + path + "id: " + id);
  std::lock_guard<std::mutex> guard(m_taskLock);
  // The id stays in queuedTasks as well until the task ends, so both tables refuse a second start
  // meanwhile.
  d->runningTasks[id] = path;
}

// Runs on the thread of the task, which calls it directly. A task that ended early never entered
// runningTasks, and removing its id there does nothing.
void PreloadManager::onTaskFinished(QString status,
                                    QString msg,
                                    QString id,
                                    QString taskId,
                                    QString path) {
  writeLog(0, "[PreloadManager::onTaskEnd] path: " + path + "id: " + id);
  bool stillWorking;
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    d->runningTasks.remove(id);
    d->queuedTasks.remove(id);
    stillWorking = d->working;
    // Failed tasks count as well, so a repeated start does not try them again until setWorkList
    // clears the list.
    if (stillWorking)
      d->finishedTasks.append(id);
  }
  if (!stillWorking) {
    writeLog(0, "[PreloadManager::onTaskFinished] already stop task");
    return;
  }
  writeLog(0, "[PreloadManager::onTaskFinished] status: " + status + "msg: " + msg + "id: " + id);
  bool ok = false;
  // The status text must be the name of a WorkStatus value: "PRELOAD_CHECK_MD5" becomes 4, and an
  // unknown name becomes PRELOAD_UNDEFINE, 6.
  int value = QMetaEnum::fromType<WorkStatus>().keyToValue(status.toLatin1().constData(), &ok);
  if (!ok) {
    writeLog(0, "[PreloadManager::onTaskFinished] string to enum failed, status: " + status);
    value = PRELOAD_UNDEFINE;
  }
  StatusCallback callback = m_statusCallback.load();
  if (callback)
    callback(value, msg, id, taskId, m_context);
  else
    emit workStatus(static_cast<WorkStatus>(value), msg, id);
  data_reporter::GetInstance()->ReportTaskFinished(status.toStdString(), id.toStdString(),
                                                   msg.toStdString());
}

void PreloadManager::onRemoveFinished(bool success, QString path) {
  writeLog(0, "[onRemoveFinished]: " + path + " remove: " + (success ? "1" : "0"));
}

void PreloadManager::sendEvent(const Json::Value& name, const Json::Value& data) {
  if (!m_context || m_destroyed.load())
    return;
  m_context->NotifyEvent(hollin::WriteStyledJson(name), hollin::WriteStyledJson(data));
}

// A second call finds no pool and returns. The call must not come from a pool thread, which would
// wait for itself.
void PreloadManager::destroy() {
  writeLog(0, "[PreloadManager::destroy]");
  std::shared_ptr<PreloadTaskPool> pool;
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    // Set under the lock that startTaskLocked runs under, so a task is either in the pool before
    // the drain or not queued at all.
    m_shutDown.store(true);
    // Tasks that end during the drain send nothing: the page is going away.
    d->working = false;
    pool = d->taskPool;
    d->taskPool.reset();
  }
  if (!pool)
    return;
  pool->stop();
  // Waits without the lock, because ending tasks need it in onTaskFinished and dropped ones in
  // releaseQueued; holding it here would block both sides for good.
  pool->waitForDone();
  // Removal notices still queued for this thread would reach a deleted
  // object; the drain above guarantees no new one follows.
  QCoreApplication::removePostedEvents(this);
  // Cuts the receivers off from the manager's own signals.
  disconnect();
}

}  // namespace preload
}  // namespace qeb
