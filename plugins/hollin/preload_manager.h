// The preload queue behind the page methods: configuration, work lists, the
// running table, and the pool its tasks run in.
#ifndef PLUGINS_HOLLIN_PRELOAD_MANAGER_H_
#define PLUGINS_HOLLIN_PRELOAD_MANAGER_H_

#include <json/json.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

#include "plugins/hollin/preload_config.h"
#include "plugins/hollin/res_info.h"

class ExtensionContext;

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace qeb {
namespace preload {

class PoolJob;
class PreloadTaskPool;

class PreloadManagerData : public QSharedData {
 public:
  virtual ~PreloadManagerData() = default;

  PreloadConfig config;
  QList<ResInfo> commonTasks;
  QList<ResInfo> listTasks;
  std::shared_ptr<PreloadTaskPool> taskPool;
  // id (resourceName) -> local path of its package file.
  QMap<QString, QString> runningTasks;
  // Ids queued in the pool and not yet ended, so no id runs twice at once.
  QSet<QString> queuedTasks;
  bool working = false;
  QStringList finishedTasks;
};

class PreloadManager : public QObject, public std::enable_shared_from_this<PreloadManager> {
  Q_OBJECT

 public:
  enum WorkStatus {
    PRELOAD_SUCCESS = 0,
    PRELOAD_INVALID_DATA = 1,
    PRELOAD_DIR_CREATE = 2,
    PRELOAD_DOWNLOAD_FAILED = 3,
    PRELOAD_CHECK_MD5 = 4,
    PRELOAD_UNZIF_FAILED = 5,
    PRELOAD_UNDEFINE = 6,
    PRELOAD_PATCH_UNZIP_FAILED = 7,
    PRELOAD_BASEFILE_NOT_EXISTS = 8,
    PRELOAD_PATCH_FAILED = 9,
    PRELOAD_PATCH_CHECK_MD5 = 10,
  };
  Q_ENUM(WorkStatus)

  using StatusCallback = void (*)(int status,
                                  const QString& msg,
                                  const QString& id,
                                  const QString& taskId,
                                  ExtensionContext* context);

  // |clock| dates the configuration file name (null: the system clock).
  PreloadManager(QObject* parent,
                 ExtensionContext* context,
                 ToolSettings tools = ToolSettings(),
                 platform::base::Clock* clock = nullptr);
  ~PreloadManager() override;

  bool setExternInfo(const QByteArray& data, QString* error);
  bool setWorkList(const QByteArray& data, QString* error);
  bool startAllWork(QString* error);
  bool stopAllWork();
  bool removeResource(const QByteArray& data, const QString& root);
  QJsonObject currentTaskInfo();
  void setStatusCallback(StatusCallback callback);
  // Stops everything and waits until no task or removal runs; afterwards
  // nothing of the manager runs on a pool thread and it starts nothing.
  void destroy();
  void addTask(const QList<ResInfo>& records);
  // A queued task that was dropped before it ran gives its id back.
  void releaseQueued(const QString& id);
  void sendEvent(const Json::Value& name, const Json::Value& data);
  void writeLog(int level, const QString& text);

  PreloadConfig config();
  ExtensionContext* context() const { return m_context; }
  PreloadTaskPool* taskPool();
  bool working();

 signals:
  void workStatus(WorkStatus status, QString msg, QString coursewareId = QString());

 public slots:
  // A task's end: its id leaves the running table and, while working, counts
  // as finished, both before the result goes out. A page may answer the
  // result at once with the same list and a start, which must then run it.
  void onTaskFinished(QString status, QString msg, QString id, QString taskId, QString path);
  void onTaskStart(QString path, QString id);
  void addNewTask(ResInfo& info);

 private slots:
  void onRemoveFinished(bool success, QString path);

 private:
  // Under m_taskLock: queues a task for |record| unless its id is taken.
  // A task the full queue refused comes back; the caller deletes it after
  // letting go of the lock (it gives its id back through the lock).
  std::unique_ptr<PoolJob> startTaskLocked(const ResInfo& record);
  std::shared_ptr<PreloadTaskPool> ensurePoolLocked();
  QString computeConfigPath(const QString& downloadRoot);

  QSharedDataPointer<PreloadManagerData> d;
  std::atomic<StatusCallback> m_statusCallback{nullptr};
  ExtensionContext* m_context;
  ToolSettings m_tools;
  platform::base::Clock* m_clock;
  std::atomic<bool> m_destroyed{false};
  std::atomic<bool> m_shutDown{false};
  // The task lock: guards d. Events, callbacks and reports go out without it.
  std::mutex m_taskLock;
};

}  // namespace preload
}  // namespace qeb

#endif  // PLUGINS_HOLLIN_PRELOAD_MANAGER_H_
