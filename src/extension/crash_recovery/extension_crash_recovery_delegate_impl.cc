#include "src/extension/crash_recovery/extension_crash_recovery_delegate_impl.h"

#include <utility>

#include "platform/os/folders.h"
#include "src/extension/common/extension_log.h"
#include "src/extension/common/extension_names.h"
#include "src/vorla_extension_system/thread/thread_manager.h"

namespace Corvane {
namespace {

constexpr int kMaxHeartBeatName = 127;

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
  std::lock_guard<std::mutex> lock(database_->lock);
  try {
    if (path.empty())
      throw database::DatabaseError("no data folder");
    database_->connection.Open(path);
    // Records must survive a killed process, not a power cut, so the
    // write-ahead log with normal syncing is enough and keeps saves cheap.
    database_->connection.Execute("PRAGMA journal_mode=WAL;");
    database_->connection.Execute("PRAGMA synchronous=NORMAL;");
  } catch (const std::exception& error) {
    EXTENSION_LOG(kError) << "open database: " << path << " failed; error info:" << error.what();
  }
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
  if (auto* heartbeat = Registration(name))
    heartbeat->HeartBeat(callback);
}

void ExtensionCrashRecoveryDelegateImpl::StartRecovery(const std::string& name) {
  auto* heartbeat = Registration(name);
  if (!heartbeat)
    return;
  char* records = nullptr;
  int length = 0;
  Store(name)->LoadAll(&records, &length);
  // The plug-in owns the buffer from here and releases it with delete[].
  heartbeat->InitCrashRecovery(true, records, length);
}

void ExtensionCrashRecoveryDelegateImpl::NotifyInitFinish(const char* name, int length) {
  std::string text = TextOfLength(name, length);
  platform::cef::RefPtr<ExtensionCrashRecoveryDelegateImpl> self(this);
  auto send = [self, text] {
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
