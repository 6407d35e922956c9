/*
 * Opens the recovery database of a process, gives each extension name its store and tracks the
 * heartbeat objects that plug-ins register. Stores can be made before Init; they share database_,
 * whose open flag Init sets last and their writes depend on. StartRecovery finds a plug-in's
 * registration, loads the records of the store with the same name and hands them over. lock_
 * guards the maps and the sender, database_->lock the connection, and the two are not held
 * together.
 */
#include "src/extension/crash_recovery/extension_crash_recovery_delegate_impl.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/os/folders.h"
#include "src/extension/common/extension_log.h"
#include "src/extension/common/extension_names.h"
#include "src/vorla_extension_system/thread/thread_manager.h"

namespace Corvane {
namespace {

constexpr int kMaxHeartBeatName = 127;

// The records hold page data: the database and the -wal and -shm files that
// SQLite makes beside it (with the database file's mode) are the user's alone,
// whatever the umask. false when the file cannot be made or is no plain file.
bool PrepareDatabaseFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  struct stat info;
  // The mode given to open counts only for a file it creates, so an existing one is set here,
  // after S_ISREG has shown it to be a plain file.
  bool plain = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fchmod(fd, 0600) == 0;
  close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    // Without O_CREAT a missing side file just fails to open, which does not affect the result.
    int side = open((path + suffix).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (side >= 0) {
      fchmod(side, 0600);
      close(side);
    }
  }
  return plain;
}

}  // namespace

ExtensionCrashRecoveryDelegateImpl::ExtensionCrashRecoveryDelegateImpl(
    vorla_extension::thread::ThreadManager* threads)
    : threads_(threads ? threads : vorla_extension::thread::ThreadManager::GetInstance()),
      database_(std::make_shared<RecoveryDatabase>()) {}

ExtensionCrashRecoveryDelegateImpl::~ExtensionCrashRecoveryDelegateImpl() = default;

std::string ExtensionCrashRecoveryDelegateImpl::DatabasePath(const std::string& name) {
  std::string root = platform::os::GetLocalAppDataFolder();
  if (root.empty())
    return std::string();
  std::string folder = root + "/zarnclient/tarvolesk";
  platform::os::CreateFolders(folder, 0700);
  // Made earlier by other parts of the client with the umask's mode.
  struct stat info;
  // The mask leaves out the file type: 040755 & 0777 is 0755, which differs from 0700 and is
  // corrected. A folder of another user is left as it is.
  if (stat(folder.c_str(), &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 0777) != 0700)
    chmod(folder.c_str(), 0700);
  return folder + "/extension_" + name + ".db";
}

void ExtensionCrashRecoveryDelegateImpl::SetInitFinishSender(InitFinishSender sender) {
  std::lock_guard<std::mutex> lock(lock_);
  init_finish_sender_ = std::move(sender);
}

void ExtensionCrashRecoveryDelegateImpl::Init(const std::string& process_type) {
  std::string path = DatabasePath(process_type);
  {
    std::lock_guard<std::mutex> lock(lock_);
    name_ = process_type;
    path_ = path;
  }
  // lock_ is free again here, so a slow open does not hold up RegisterHeartBeat.
  std::lock_guard<std::mutex> lock(database_->lock);
  try {
    if (path.empty())
      throw database::DatabaseError("no data folder");
    if (!PrepareDatabaseFile(path))
      throw database::DatabaseError("unable to open database; error_code:" + std::to_string(errno));
    database_->connection.Open(path);
    // Records must survive a killed process, not a power cut, so the
    // write-ahead log with normal syncing is enough and keeps saves cheap.
    database_->connection.Execute("PRAGMA journal_mode=WAL;");
    database_->connection.Execute("PRAGMA synchronous=NORMAL;");
  } catch (const std::exception& error) {
    EXTENSION_LOG(kError) << "open database: " << path << " failed; error info:" << error.what();
  }
  database_->open = database_->connection.is_open();
}

void ExtensionCrashRecoveryDelegateImpl::RegisterHeartBeat(
    zarn::extension::IExtensionHeartBeat* heartbeat,
    const char* name,
    int length) {
  std::string key = TextOfLength(name, length);
  if (key.size() > kMaxHeartBeatName)
    key.resize(kMaxHeartBeatName);
  if (key.empty())
    return;
  std::lock_guard<std::mutex> lock(lock_);
  // A later registration under the same name replaces the earlier one. The pointer is not owned,
  // and a null one counts as no registration.
  registrations_[key] = heartbeat;
}

zarn::extension::ICrashRecorveryDataPersistentStore*
ExtensionCrashRecoveryDelegateImpl::GetPersistentStore(const std::string& name) {
  return Store(name);
}

zarn::extension::ICrashRecorveryDataPersistentStore*
ExtensionCrashRecoveryDelegateImpl::GetPersistentStore(const char* name, int length) {
  return Store(TextOfLength(name, length));
}

CrashRecorveryDataPersistentStore* ExtensionCrashRecoveryDelegateImpl::Store(
    const std::string& name) {
  platform::cef::RefPtr<CrashRecorveryDataPersistentStore> store;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto found = stores_.find(name);
    if (found != stores_.end())
      return found->second.get();
    store = new CrashRecorveryDataPersistentStore(name, database_, threads_);
    // Nothing removes entries from stores_, so the raw pointers given out last as long as the
    // delegate.
    stores_[name] = store;
  }
  store->CreateTable();
  return store.get();
}

zarn::extension::IExtensionHeartBeat* ExtensionCrashRecoveryDelegateImpl::Registration(
    const std::string& name) {
  std::lock_guard<std::mutex> lock(lock_);
  auto found = registrations_.find(name);
  return found == registrations_.end() ? nullptr : found->second;
}

void ExtensionCrashRecoveryDelegateImpl::HeartBeat(
    const std::string& name,
    zarn::extension::IExtensionHeartBeatCallback* callback) {
  // Registration has released lock_ by now, so the plug-in may call back into the delegate.
  if (auto* heartbeat = Registration(name))
    heartbeat->HeartBeat(callback);
}

void ExtensionCrashRecoveryDelegateImpl::StartRecovery(const std::string& name) {
  auto* heartbeat = Registration(name);
  if (!heartbeat)
    return;
  char* records = nullptr;
  int length = 0;
  // The result is not looked at: if LoadAll fails, the plug-in receives null and 0.
  Store(name)->LoadAll(&records, &length);
  // The plug-in owns the buffer from here and releases it with delete[].
  heartbeat->InitCrashRecovery(true, records, length);
}

void ExtensionCrashRecoveryDelegateImpl::NotifyInitFinish(const char* name, int length) {
  std::string text = TextOfLength(name, length);
  platform::cef::RefPtr<ExtensionCrashRecoveryDelegateImpl> self(this);
  auto send = [self, text] {
    // Looked up when the task runs, so a sender set after the notice was posted still gets it;
    // with none set the notice is dropped. The copy lets the call go out without lock_.
    InitFinishSender sender;
    {
      std::lock_guard<std::mutex> lock(self->lock_);
      sender = self->init_finish_sender_;
    }
    if (sender)
      sender(text);
  };
  if (threads_->IsCurrentThread(0))
    send();
  else
    threads_->PostTask(0, std::move(send));
}

}  // namespace Corvane
