// One package of the preload queue: download with resume, MD5 check, an
// optional bsdiff patch, and unpacking, each through an outside tool.
#ifndef PLUGINS_HOLLIN_PRELOAD_TASK_H_
#define PLUGINS_HOLLIN_PRELOAD_TASK_H_

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "plugins/hollin/preload_config.h"
#include "plugins/hollin/preload_task_pool.h"
#include "plugins/hollin/res_info.h"

namespace qeb {
namespace preload {

class PreloadManager;

class PreloadTask : public QObject, public PoolJob {
  Q_OBJECT

 public:
  PreloadTask(const PreloadConfig& config,
              const ResInfo& info,
              std::shared_ptr<PreloadManager> manager,
              const ToolSettings& tools,
              PreloadTaskPool* pool);
  ~PreloadTask() override;

  void run() override;
  bool work(QString& status, QString& desc);
  bool downloadWithRetry(qint64 offset, int passes, QString& error);
  bool download(qint64 offset, bool useIps, QString& error);
  bool compareFileMd5WithRetry(const QString& path, const QString& md5);
  bool canUpdateByDiffMode(QString& status, QString& desc);
  bool patchCurrentVersionFile(QString& status, QString& desc);
  bool checkPatchedFileMd5(QString& status, QString& desc);
  bool unzipCurrentVersionFile(QString& status, QString& desc);
  bool patch(QString& error);
  bool unzip(QString& error, bool allowLibraryFallback);

 private:
  void log(int level, const QString& text);
  // Whether the page's names and folders keep every path inside its root.
  bool pathsAreConfined();
  std::vector<std::string> curlArguments(qint64 offset,
                                         const QString& url,
                                         const QString& resolveEntry);
  // The configured tool when it passes the ownership check, else |fallback|.
  std::string chooseTool(const QString& configured, const std::string& fallback);
  // Runs a tool to its end, tracked by the pool and the recovery ledger.
  int runTool(const std::vector<std::string>& argv);
  bool stopRequested() const;

  QString downloadRootDir;
  QString unzipRootDir;
  QString downloadOriginPath;
  QString unzipOriginPath;
  QString unzipToolDir;
  QString patchToolDir;
  QString limitRate;
  ResInfo m_resInfo;
  QString m_dstFile;
  QString m_baseFilePath;
  std::shared_ptr<PreloadManager> m_manager;
  ToolSettings m_tools;
  PreloadTaskPool* m_pool;
  bool m_ran = false;
};

}  // namespace preload
}  // namespace qeb

#endif  // PLUGINS_HOLLIN_PRELOAD_TASK_H_
