/*
 * Carries out one preload record on a pool thread: fetch the package with curl, check its MD5,
 * patch an older package if the record names one, and unpack the result. run() checks the paths
 * and makes the folders, work() goes through the stages, and a failed stage fills in the status
 * and description that run() hands to the manager. m_dstFile is the state the stages share: it
 * names the download at first and the patched base file after a patch. Outside programs go through
 * runTool, which keeps them known to the pool and the ledger while they run. A failed patch record
 * is queued again as a full package.
 */
#include "plugins/hollin/preload_task.h"

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/base/sleeper.h"
#include "platform/base/url.h"
#include "platform/os/tool_runner.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"
#include "plugins/hollin/archive_names.h"
#include "plugins/hollin/data_reporter.h"
#include "plugins/hollin/downloader_helpers.h"
#include "plugins/hollin/path_guard.h"
#include "plugins/hollin/preload_manager.h"
#include "plugins/hollin/preload_task_pool.h"
#include "plugins/hollin/tool_ledger.h"
#include "plugins/hollin/unpack_staging.h"

namespace qeb {
namespace preload {

namespace {

// A pass tries the host names and then, if the record has addresses, those too.
constexpr int kDownloadPasses = 3;
constexpr int64_t kPassPauseMs = 500;
// The unpack code of a staging folder that cannot be made or moved in: the library unpacker's
// own code for folders it cannot make.
constexpr int kUnpackFolderFailed = 1003;

// Without a slash the search gives -1 and the whole text is returned. A URL ending in a slash
// gives an empty name, which pathsAreConfined refuses.
QString UrlFileName(const QString& url) {
  return url.mid(url.lastIndexOf('/') + 1);
}

// A tool may run only when nobody but root or this user can change it or the
// folder it lies in.
bool IsTrustedFile(const std::string& path, std::string* why) {
  struct stat file_stat;
  if (stat(path.c_str(), &file_stat) != 0 || !S_ISREG(file_stat.st_mode)) {
    *why = "missing";
    return false;
  }
  struct stat folder_stat;
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (stat(folder.c_str(), &folder_stat) != 0) {
    *why = "folder missing";
    return false;
  }
  for (const struct stat* entry : {&file_stat, &folder_stat}) {
    if (entry->st_uid != 0 && entry->st_uid != getuid()) {
      *why = "owned by another user";
      return false;
    }
    // Mode 0755 passes, while 0775 fails on the group bit. The folder counts because whoever may
    // write to it can replace the file.
    if (entry->st_mode & (S_IWGRP | S_IWOTH)) {
      *why = "writable by group or others";
      return false;
    }
  }
  return true;
}

// A missing file gives -1 and an empty one 0, so work() can tell whether there is anything on
// disk.
qint64 FileSize(const QString& path) {
  QFileInfo info(path);
  return info.exists() ? info.size() : -1;
}

}  // namespace

// The settings are copied, so a later setExternInfo does not reach a task already made. The pool
// is held by plain pointer and has to outlive the task.
PreloadTask::PreloadTask(const PreloadConfig& config,
                         const ResInfo& info,
                         std::shared_ptr<PreloadManager> manager,
                         const ToolSettings& tools,
                         PreloadTaskPool* pool)
    : downloadRootDir(config.downloadRootDir),
      unzipRootDir(config.unzipRootDir),
      downloadOriginPath(config.downloadOriginPath),
      unzipOriginPath(config.unzipOriginPath),
      unzipToolDir(config.unzipToolDir),
      patchToolDir(config.patchToolDir),
      limitRate(config.limitRate),
      m_resInfo(info),
      m_manager(std::move(manager)),
      m_tools(tools),
      m_pool(pool) {}

// A task that ran has already given its id back through onTaskFinished, and a new task may hold
// that id by now.
PreloadTask::~PreloadTask() {
  // Dropped from the queue by a stop before it ran: its id is free again.
  if (!m_ran && m_manager)
    m_manager->releaseQueued(m_resInfo.resourceName);
}

void PreloadTask::log(int level, const QString& text) {
  if (m_manager)
    m_manager->writeLog(level, text);
}

bool PreloadTask::stopRequested() const {
  return m_pool && m_pool->stopped();
}

// Tests each piece of the record that becomes part of a path. It must pass before run() makes a
// folder or a file is written.
bool PreloadTask::pathsAreConfined() {
  const QString name = UrlFileName(m_resInfo.resourceUrl);
  if (!hollin::IsPlainName(name.toStdString()))
    return false;
  if (!m_resInfo.baseFileName.isEmpty() && !hollin::IsPlainName(m_resInfo.baseFileName.toStdString()))
    return false;
  // With fileName set, the MD5 text names both the package file and the unpacked folder, so it has
  // to be a plain name as well.
  if (!m_resInfo.fileName.isEmpty() && !hollin::IsPlainName(m_resInfo.resourceMd5.toStdString()))
    return false;
  struct Confined {
    const QString& sub;
    const QString& origin;
  } const folders[] = {{m_resInfo.downloadPath, downloadOriginPath},
                       {m_resInfo.unzipPath, unzipOriginPath}};
  for (const Confined& folder : folders) {
    // Neither origin folder is used when both fields are empty. With fileName set both are used,
    // so each origin must then be configured even if the subfolder is empty.
    if (folder.sub.isEmpty() && m_resInfo.fileName.isEmpty())
      continue;
    // The text test refuses ".." parts; the root test then resolves links, so a link below the
    // origin that leads elsewhere is refused too.
    if (folder.origin.isEmpty() || !hollin::IsRelativeWithoutParent(folder.sub.toStdString()) ||
        !hollin::IsInsideRoot((folder.origin + "/" + folder.sub).toStdString(),
                              folder.origin.toStdString(), false))
      return false;
  }
  return true;
}

void PreloadTask::run() {
  // Must come first: the destructor would otherwise release the id as if the task had been
  // dropped.
  m_ran = true;
  const QString& name = m_resInfo.resourceName;
  log(0, "[PreloadTask::run] " + name + " preload start");
  // Set before the checks so that an early end can report a path.
  m_dstFile = downloadRootDir + "/" + UrlFileName(m_resInfo.resourceUrl);

  // A task that cannot start still ends in a result and an end notice, so the
  // page hears of it and its id is released.
  auto endEarly = [&](const QString& status, const QString& desc) {
    if (!m_manager)
      return;
    m_manager->onTaskFinished(status, desc, name, m_resInfo.taskId, m_dstFile);
  };
  if (!pathsAreConfined()) {
    log(3, "[PreloadTask::run] " + name + " invalid path");
    endEarly("PRELOAD_INVALID_DATA", "invalid path");
    return;
  }
  struct Needed {
    const QString& sub;
    const QString& origin;
  } const folders[] = {{m_resInfo.downloadPath, downloadOriginPath},
                       {m_resInfo.unzipPath, unzipOriginPath}};
  for (const Needed& needed : folders) {
    if (needed.sub.isEmpty())
      continue;
    const QString folder = needed.origin + "/" + needed.sub;
    if (!QDir().mkpath(folder)) {
      log(3, "[PreloadTask::run] " + folder + " create failed");
      endEarly("PRELOAD_DIR_CREATE", "make dir failed");
      return;
    }
  }
  // For origin "/d", downloadPath "c" and MD5 "ab12" the package becomes "/d/c/ab12.zip" instead
  // of a file in the shared download root.
  if (!m_resInfo.fileName.isEmpty())
    m_dstFile = downloadOriginPath + "/" + m_resInfo.downloadPath + "/" + m_resInfo.resourceMd5 +
                ".zip";

  // The running table gets the path before the start event goes out, so a page that asks for
  // progress in answer finds the task there.
  if (m_manager)
    m_manager->onTaskStart(m_dstFile, name);
  data_reporter::GetInstance()->ReportTaskStart(name.toStdString());
  if (m_manager) {
    Json::Value event(Json::objectValue);
    event["event_name"] = "download_task_start";
    Json::Value data(Json::objectValue);
    data["resource_name"] = name.toStdString();
    m_manager->sendEvent(event, data);
  }

  QString status, desc;
  bool success = work(status, desc);
  if (m_manager) {
    // Comes before the fallback below because it frees the id: a full package under the same name
    // would otherwise be turned away as already queued.
    m_manager->onTaskFinished(status, desc, name, m_resInfo.taskId, m_dstFile);
  }
  if (success)
    log(0, "[PreloadTask::run] " + name + "preload success");
  else
    log(0, "[PreloadTask::run] " + name + "preload failed, status: " + status + "errorcode: " + desc);

  // Records without a base file end here, and so does the full package, whose baseFileName
  // addNewTask has cleared. A stop is no reason to fetch more.
  if (!success && !m_resInfo.baseFileName.isEmpty() && !stopRequested() && m_manager) {
    log(3, "[PreloadTask::run] patch failed now download full pack");
    // Rewrites m_resInfo in place, which also changes what |name| refers to; |name| must not be
    // used after this call.
    m_manager->addNewTask(m_resInfo);
  }
}

// On false, |status| holds the name of a WorkStatus value and |desc| the reason. The tests run
// from cheap to costly, so a package already on disk is unpacked without a download.
bool PreloadTask::work(QString& status, QString& desc) {
  const QString& name = m_resInfo.resourceName;
  log(0, "[PreloadTask::work] " + name + " work start");
  if (m_resInfo.cdns.isEmpty()) {
    status = "PRELOAD_INVALID_DATA";
    desc = "hostname list is empty";
    return false;
  }
  m_baseFilePath = downloadRootDir + "/" + m_resInfo.baseFileName;
  if (!m_resInfo.baseFileName.isEmpty()) {
    if (!canUpdateByDiffMode(status, desc))
      return false;
    // The old package already has the content of the full new one, so there is nothing to fetch or
    // patch.
    if (GetFileMd5(m_baseFilePath.toStdString()) == m_resInfo.fullResourceMd5.toStdString())
      return unzipCurrentVersionFile(status, desc);
  }

  qint64 offset = 0;
  const qint64 size = FileSize(m_dstFile);
  if (size >= 0) {
    if (GetFileMd5(m_dstFile.toStdString()) == m_resInfo.resourceMd5.toStdString()) {
      log(0, "[PreloadTask::work] " + name + "zip already exists");
      QString error;
      if (unzip(error, true)) {
        status = "PRELOAD_SUCCESS";
        desc = "zip package already exists and task completed successfully";
        return true;
      }
      status = "PRELOAD_UNZIF_FAILED";
      desc = error;
      return false;
    }
    // With 400 of 1000 bytes on disk the download goes on at offset 400. An empty file gives
    // offset 0, an ordinary download from the start.
    if (size < m_resInfo.resourceSize) {
      log(0, "[PreloadTask::work] " + name + "resume from break point: " + QString::number(size));
      offset = size;
    } else {
      log(0, "[PreloadTask::work] " + name + "already exists size: " + QString::number(size));
      status = "PRELOAD_CHECK_MD5";
      desc = "md5 check failed";
      return false;
    }
  }

  QString error;
  if (!downloadWithRetry(offset, kDownloadPasses, error)) {
    status = "PRELOAD_DOWNLOAD_FAILED";
    desc = error;
    return false;
  }
  log(0, "[PreloadTask::work] dstFile: " + m_dstFile + " md5 check start");
  if (!compareFileMd5WithRetry(m_dstFile, m_resInfo.resourceMd5)) {
    log(3, "[PreloadTask::work] dstFile: " + m_dstFile + " md5 check failed");
    status = "PRELOAD_CHECK_MD5";
    desc = "md5 check failed";
    return false;
  }
  log(0, "[PreloadTask::work] dstFile: " + m_dstFile + " md5 check success");

  // The download was a patch, not a package. patch() points m_dstFile at the patched file, and the
  // MD5 check and the unpack below rely on that.
  if (!m_resInfo.baseFileName.isEmpty()) {
    if (!patchCurrentVersionFile(status, desc))
      return false;
    if (!checkPatchedFileMd5(status, desc))
      return false;
  }
  if (!unzip(error, true)) {
    status = "PRELOAD_UNZIF_FAILED";
    desc = error;
    return false;
  }
  status = "PRELOAD_SUCCESS";
  desc = "task completed successfully";
  return true;
}

// A stop does not leave the loop directly: the pause is cut short and download() returns before
// its next attempt, so the remaining passes run out quickly. |error| keeps the text of the last
// failed attempt.
bool PreloadTask::downloadWithRetry(qint64 offset, int passes, QString& error) {
  log(0, "[PreloadTask::downloadWithRetry] start");
  while (passes > 0) {
    const int remaining = --passes;
    log(0, "[PreloadTask::donwloadWithRetry] retry_count: " + QString::number(remaining));
    // |remaining| runs 2, 1, 0 over three passes, so the first starts at once and the other two
    // wait.
    if (remaining < 2 && m_tools.sleeper)
      m_tools.sleeper->Sleep(kPassPauseMs, [this] { return stopRequested(); });
    if (download(offset, false, error))
      return true;
    if (!m_resInfo.ips.isEmpty()) {
      log(0, "[PreloadTask::downloadWithRetry] hostname download failed, now use ip");
      if (download(offset, true, error))
        return true;
    }
    // The partial file may hold bad data, so the next pass starts without it; the offset must go
    // back to 0 together with the file.
    if (QFile::exists(m_dstFile) && QFile::remove(m_dstFile))
      offset = 0;
  }
  return false;
}

std::vector<std::string> PreloadTask::curlArguments(qint64 offset,
                                                    const QString& url,
                                                    const QString& resolveEntry) {
  // "-q" first: a user's .curlrc must not change the transfer.
  std::vector<std::string> argv = {m_tools.curlPath, "-q"};
  if (!resolveEntry.isEmpty()) {
    argv.push_back("--resolve");
    argv.push_back(resolveEntry.toStdString());
  }
  if (offset > 0) {
    argv.push_back("-C");
    argv.push_back(std::to_string(offset));
  }
  // With -f an HTTP error such as 404 ends in a failure code; without it the error page would be
  // stored as the package. -L follows redirects.
  for (const std::string& argument :
       {url.toStdString(), std::string("-o"), m_dstFile.toStdString(), std::string("--limit-rate"),
        limitRate.toStdString(), std::string("-f"), std::string("-L")})
    argv.push_back(argument);
  if (!m_tools.caBundle.empty()) {
    argv.push_back("--cacert");
    argv.push_back(m_tools.caBundle);
  }
  // curl is given whole seconds here: 15000 ms becomes 15, and 500 ms would become 0 and is raised
  // to 1. The speed options give up a transfer that stays below one byte a second for the stall
  // time.
  const int64_t connect_s = std::max<int64_t>(1, m_tools.curlConnectTimeoutMs / 1000);
  const int64_t stall_s = std::max<int64_t>(1, m_tools.curlStallTimeoutMs / 1000);
  for (const std::string& argument :
       {std::string("--connect-timeout"), std::to_string(connect_s), std::string("--speed-limit"),
        std::string("1"), std::string("--speed-time"), std::to_string(stall_s)})
    argv.push_back(argument);
  return argv;
}

// Returns at the first source that works. A stop is looked at before each source; a transfer
// already under way is left to runTool and the pool.
bool PreloadTask::download(qint64 offset, bool useIps, QString& error) {
  log(0, "[PreloadTask::download] start");
  auto attempt = [&](const QString& url, const QString& resolveEntry) {
    // Stays in place when the URL is refused, so the error text reads as if the tool had not
    // started.
    int code = platform::os::kToolNotStarted;
    if (!hollin::IsSafeDownloadUrl(url.toStdString())) {
      log(3, "[PreloadTask::download] refused url: " + url);
    } else {
      code = runTool(curlArguments(offset, url, resolveEntry));
      // A clean exit is not enough: an empty or missing file counts as a failure, and the next
      // source is tried.
      if (code == 0 && FileSize(m_dstFile) > 0)
        return true;
    }
    error = "download failed, code:" + QString::number(code);
    return false;
  };

  if (!useIps) {
    // Each entry has to bring its own scheme, since the joined text must pass as a full http or
    // https URL.
    for (const QString& cdn : m_resInfo.cdns) {
      if (stopRequested()) {
        log(0, "[PreloadTask::download] app quit, end download");
        return false;
      }
      if (attempt(cdn + m_resInfo.resourceUrl, QString()))
        return true;
    }
    return false;
  }

  // Taking the first entry is allowed because work() has turned away an empty list. The addresses
  // replace the name lookup for this one host.
  const QString url = m_resInfo.cdns.first() + "/" + m_resInfo.resourceUrl;
  for (const QString& ip : m_resInfo.ips) {
    if (stopRequested()) {
      log(0, "[PreloadTask::download] app quit, end download");
      return false;
    }
    // The entry pins the host and port the URL names, so the certificate is
    // still checked against the host name.
    platform::base::UrlParts parts;
    const std::string address = ip.toStdString();
    if (!hollin::IsIpLiteral(address) || !platform::base::SplitUrl(url.toStdString(), &parts)) {
      log(3, "[PreloadTask::download] refused address: " + ip);
      error = "download failed, code:" + QString::number(platform::os::kToolNotStarted);
      continue;
    }
    std::string port = parts.port;
    // curl's --resolve entry needs a port even when the URL has none, so the scheme's default is
    // filled in: an https URL gives "host:443:address".
    if (port.empty())
      port = parts.scheme == "https" ? "443" : "80";
    std::string host = parts.host;
    // An IPv6 address holds colons itself; the brackets keep them apart from the separators of the
    // entry.
    const std::string pinned = hollin::IsIpv6Literal(address) ? "[" + address + "]" : address;
    const QString entry = QString::fromStdString(host + ":" + port + ":" + pinned);
    if (attempt(url, entry))
      return true;
  }
  return false;
}

// |path| must be m_dstFile, because the repeated download writes there whatever is passed in.
bool PreloadTask::compareFileMd5WithRetry(const QString& path, const QString& md5) {
  log(0, "[PreloadTask::compareFileMd5WithRetry] start");
  if (GetFileMd5(path.toStdString()) == md5.toStdString())
    return true;
  log(0, "[PreloadTask::compareFileMd5WithRetry] check md5 failed, try again");
  // Removed so that the second try is a full download and not a continuation of wrong bytes.
  QFile::remove(path);
  // The caller reports an MD5 failure in either case, so the download's own error text is dropped.
  QString ignored;
  if (!downloadWithRetry(0, kDownloadPasses, ignored))
    return false;
  return GetFileMd5(path.toStdString()) == md5.toStdString();
}

// False fails the patch record, and run() then queues the full package.
bool PreloadTask::canUpdateByDiffMode(QString& status, QString& desc) {
  if (QFileInfo::exists(m_baseFilePath)) {
    log(0, "[PreloadTask::canUpdateByDiffMode] basefile: " + m_baseFilePath + " zip exists");
    return true;
  }
  log(0, "[PreloadTask::canUpdateByDiffMode] base file not exists, download full pack now");
  status = "PRELOAD_BASEFILE_NOT_EXISTS";
  desc = "basefile not exists";
  return false;
}

bool PreloadTask::patch(QString& error) {
  const QString output = downloadRootDir + "/" + m_resInfo.baseFileName + "_tmp.zip";
  log(0, "[PreloadTask::patch] baseFilePath" + m_baseFilePath + " newFilePath: " + output +
             " m_dstFile: " + m_dstFile);
  const std::string tool = chooseTool(patchToolDir, m_tools.bspatchPath);
  // bspatch takes the old file, the new file and the patch, in this order; m_dstFile is the patch
  // here.
  const int code = runTool(
      {tool, m_baseFilePath.toStdString(), output.toStdString(), m_dstFile.toStdString()});
  log(0, "[PreloadTask::patch] pacth result: " + QString::number(code));
  // Both inputs go whatever the result. After a failure the full package is fetched instead, and
  // after a success the old file must make way, because QFile::rename does not replace an existing
  // one.
  QFile::remove(m_dstFile);
  QFile::remove(m_baseFilePath);
  if (code == 0) {
    QFile::rename(output, m_baseFilePath);
    // From here on the patched package is what gets checked and unpacked.
    m_dstFile = m_baseFilePath;
    return true;
  }
  error = "patch failed, code:" + QString::number(code);
  return false;
}

bool PreloadTask::patchCurrentVersionFile(QString& status, QString& desc) {
  log(0, "[PreloadTask::patchCurrentVersionFile] patch start");
  QString error;
  if (patch(error)) {
    data_reporter::GetInstance()->ReportPatchResult("success", "");
    log(0, "[PreloadTask::patchCurrentVersionFile] patch success!");
    return true;
  }
  status = "PRELOAD_PATCH_FAILED";
  desc = error;
  const QString line = "[PreloadTask::patchCurrentVersionFile] patch failed!!, errorCode: " + error;
  log(3, line);
  data_reporter::GetInstance()->ReportPatchResult("fail", line.toStdString());
  return false;
}

bool PreloadTask::checkPatchedFileMd5(QString& status, QString& desc) {
  log(0, "[PreloadTask::checkPatchedFileMd5] patched md5 check start");
  if (GetFileMd5(m_dstFile.toStdString()) == m_resInfo.patchedMd5.toStdString()) {
    log(0, "[PreloadTask::checkPatchedFileMd5] patched md5 check success");
    return true;
  }
  // This is the patched base file. Left in place, it would be taken as the base of a later patch.
  QFile::remove(m_dstFile);
  status = "PRELOAD_PATCH_CHECK_MD5";
  desc = "patch md5 check failed";
  log(3, "[PreloadTask::checkPatchedFileMd5] patched md5 check failed");
  return false;
}

// Unpacks the base file as it is. The library unpacker is not tried, and a failure makes run()
// queue the full package.
bool PreloadTask::unzipCurrentVersionFile(QString& status, QString& desc) {
  log(0, "[PreloadTask::unzipCurrentVersionFile] " + m_resInfo.baseFileName + "zip already update");
  m_dstFile = m_baseFilePath;
  QString error;
  if (unzip(error, false)) {
    status = "PRELOAD_SUCCESS";
    desc = "basefile zip already exists";
    return true;
  }
  status = "PRELOAD_PATCH_UNZIP_FAILED";
  desc = error;
  return false;
}

// Goes through three stages: check the entries, unpack into a staging folder, move the result into
// the target. |error| is set on each false return.
bool PreloadTask::unzip(QString& error, bool allowLibraryFallback) {
  const QString prefix = "[PreloadTask::unzip] m_dstFile: " + m_dstFile;
  log(0, prefix + " unzip start");
  QString target = unzipRootDir;
  if (!m_resInfo.fileName.isEmpty())
    target = unzipOriginPath + "/" + m_resInfo.unzipPath;
  target = QDir::toNativeSeparators(target);

  // 7z would write names that leave the folder or links that point out of it, whatever the
  // archive's format (a tar or 7z archive served under a zip's name is unpacked all the same),
  // so every name and entry kind is checked first; an archive that cannot be read through is
  // not unpacked at all.
  // Reading a small archive through can take as long as unpacking it: the check ends with a
  // stop and within the unpacker's own time limit.
  std::string refused;
  // The limit is clamped to 0 up to INT32_MAX milliseconds, so an extreme setting cannot overflow
  // the sum.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::clamp<int64_t>(m_tools.toolTimeoutMs, 0, INT32_MAX));
  // The first check decides only when it refuses a name. Its other outcomes, such as a file it
  // cannot read as a zip, pass on to the check that covers more formats.
  const hollin::ArchiveCheck check =
      unzip::CheckZipNames(m_dstFile.toStdString(), &refused) == unzip::UnzipStep::kRefusedName
          ? hollin::ArchiveCheck::kRefusedName
          : hollin::CheckArchive(m_dstFile.toStdString(), target.toStdString(), nullptr, &refused,
                                 [this, deadline] {
                                   return stopRequested() ||
                                          std::chrono::steady_clock::now() > deadline;
                                 });
  // A check cut short by a stop or the deadline ends here as well, before either unpacker has seen
  // the archive.
  if (check != hollin::ArchiveCheck::kOk) {
    error = "unzip failed, code:1002";
    log(3, prefix + " unzip failed, entry refused: " + QString::fromStdString(refused));
    return false;
  }
  // The target is shared with earlier packages: the unpack fills a folder of its own and is
  // moved in only once whole, so that a failed one leaves every file there as it was.
  std::optional<hollin::UnpackStaging> staging;
  staging.emplace(target.toStdString());
  if (!staging->ok()) {
    error = "unzip failed, code:" + QString::number(kUnpackFolderFailed);
    log(3, prefix + " unzip failed, no staging folder beside " + target);
    return false;
  }
  const std::string tool = chooseTool(unzipToolDir, m_tools.sevenZipPath);
  // -y answers 7z's questions, as nobody is there to do so. The folder follows -o without a space,
  // which is how 7z expects it.
  int code = runTool({tool, "x", "-y", m_dstFile.toStdString(), "-o" + staging->folder()});
  // A failed move-in is treated like a failed unpack and so also leads to the library unpacker,
  // where that is allowed.
  if (code == 0 && !staging->MoveIn())
    code = kUnpackFolderFailed;
  if (code == 0) {
    log(0, prefix + " unzip success");
    if (!m_resInfo.fileName.isEmpty()) {
      QString base = UrlFileName(m_resInfo.resourceUrl);
      // Just the last extension is cut: "pkg.v2.zip" gives "pkg.v2", the folder expected inside
      // the package.
      if (base.lastIndexOf('.') >= 0)
        base = base.left(base.lastIndexOf('.'));
      const QString source = target + "/" + base;
      const QString destination = target + "/" + m_resInfo.resourceMd5;
      // The rename fails, for one, when a folder of that MD5 is already there. The fresh copy is
      // then removed and the unpack still counts as a success.
      if (QFileInfo(source).isDir() && !QDir().rename(source, destination)) {
        if (QDir(source).removeRecursively())
          log(0, "[PreloadTask::unzip] rename failed dir remove success");
        else
          log(0, "[PreloadTask::unzip] renmae failed dir rename failed");
      }
    }
    return true;
  }
  if (allowLibraryFallback) {
    log(0, "[PreloadTask::unzip] 7z unzip failed, now use lib_zip to unzip");
    // Reported as it stands if the second staging folder cannot be made, since the library
    // unpacker then does not run.
    int library_code = kUnpackFolderFailed;
    // Whatever the failed run left goes with its staging folder.
    staging.emplace(target.toStdString());
    if (staging->ok() &&
        UnzipByMinizip(m_dstFile.toStdString(), staging->folder(), &library_code)) {
      if (staging->MoveIn()) {
        log(0, prefix + " use lib_zip unzip success");
        return true;
      }
      library_code = kUnpackFolderFailed;
    }
    code = library_code;
  }
  error = "unzip failed, code:" + QString::number(code);
  log(3, prefix + " unzip failed");
  return false;
}

// A configured tool that fails the check does not fail the task: the reason is logged and the
// fallback runs.
std::string PreloadTask::chooseTool(const QString& configured, const std::string& fallback) {
  if (configured.isEmpty())
    return fallback;
  std::string why;
  const std::string path = configured.toStdString();
  if (IsTrustedFile(path, &why))
    return path;
  log(0, "[PreloadTask::chooseTool] " + configured + " not used (" + QString::fromStdString(why) +
             "), running " + QString::fromStdString(fallback));
  return fallback;
}

// Blocks until the tool has ended or its time is up. Callers take 0 as success and need |argv| to
// start with the program, which the ledger records.
int PreloadTask::runTool(const std::vector<std::string>& argv) {
  std::unique_ptr<platform::os::RunningTool> tool = platform::os::RunningTool::Start(argv);
  if (!tool)
    return platform::os::kToolNotStarted;
  if (m_tools.ledger)
    m_tools.ledger->Add(tool->pid(), argv[0]);
  if (m_pool)
    m_pool->trackTool(tool.get());
  // Wait takes an int, so a larger limit is cut to INT32_MAX; the default of two hours, 7200000
  // ms, fits.
  const int code = tool->Wait(static_cast<int>(std::min<int64_t>(m_tools.toolTimeoutMs, INT32_MAX)));
  // Must come before |tool| is destroyed on return, or the pool would be left with a pointer to a
  // tool that is gone.
  if (m_pool)
    m_pool->untrackTool(tool.get());
  if (m_tools.ledger)
    m_tools.ledger->Remove(tool->pid());
  return code;
}

}  // namespace preload
}  // namespace qeb
