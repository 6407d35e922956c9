/*
 * Loads plug-ins into the current process by id and version, forwards calls to them, reports their
 * versions and unloads them. A load goes from the versions_ table through the folder checks and
 * the manifest to LoadExtension, which a subclass supplies; the version is recorded only after
 * success. Results go to the caller's callback as JSON, normally keyed by the id. maps_lock_
 * guards the tables and is released before a plug-in is entered, while delegates_lock_ guards the
 * helper objects made on demand for plug-ins.
 */
#include "src/extension/host/extension_manager_impl.h"

#include <json/json.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "src/extension/common/extension_log.h"
#include "src/extension/common/extension_names.h"
#include "src/extension/crash_recovery/extension_crash_recovery_delegate_impl.h"
#include "src/extension/delegates/extension_api_delegate_impl.h"
#include "src/extension/delegates/extension_media_stream_delegate_impl.h"
#include "src/extension/delegates/extension_network_delegate_impl.h"
#include "src/extension/delegates/extension_report_delegate_impl.h"
#include "src/extension/delegates/extension_thread_delegate_impl.h"

namespace Corvane {
namespace {

// Wraps one value under the id: "abc" with true becomes {"abc": true}, and with "1.0" it becomes
// {"abc": "1.0"}.
std::string IdAnswer(const std::string& id, const Json::Value& value) {
  Json::Value answer(Json::objectValue);
  answer[id] = value;
  return answer.toStyledString();
}

// A null callback means the caller wants no answer. The text belongs to the caller of this helper
// and may be a temporary, so the pointer is good only until OnSucceed returns; the length leaves
// out the terminating zero.
void Succeed(zarn::extension::IExtensionMethodCallback* callback, const std::string& text) {
  if (callback)
    callback->OnSucceed(text.c_str(), static_cast<int>(text.size()));
}

void Fail(zarn::extension::IExtensionMethodCallback* callback, int code, const std::string& text) {
  if (callback)
    callback->OnFailed(code, text.c_str(), static_cast<int>(text.size()));
}

// stat follows links, so a link to a directory passes too. That is why InitExtension checks
// separately where the folder really lies.
bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// realpath needs the whole path to exist, so an empty result also stands for a missing file or
// folder.
std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved))
    return std::string();
  return resolved;
}

// |path| with every link followed when it lies below |folder| (also with
// its links followed), else empty.
std::string CanonicalPathInside(const std::string& path, const std::string& folder) {
  // Both sides are resolved, because a link higher up in the folder's own path would otherwise
  // make the prefixes differ.
  std::string canonical_folder = CanonicalPath(folder);
  std::string canonical_path = CanonicalPath(path);
  // The added slash ends the match at a name boundary. For folder /a/ext the first 7 characters
  // must be "/a/ext/", so /a/ext/x passes, while /a/ext2/x and /a/ext itself do not.
  if (canonical_folder.empty() || canonical_path.empty() ||
      canonical_path.compare(0, canonical_folder.size() + 1, canonical_folder + "/") != 0) {
    return std::string();
  }
  return canonical_path;
}

}  // namespace

ExtensionManagerImpl::ExtensionManagerImpl(const std::string& tn,
                                           const ExtensionHostLogTexts& texts)
    : texts_(texts), tn_(tn) {}

// The subclass part is already gone here, so a virtual call would no longer reach its
// DestroyDynamicLib. Clearing extensions_ drops raw pointers without uninitialising anything;
// plug-ins have to be unloaded earlier.
ExtensionManagerImpl::~ExtensionManagerImpl() {
  EXTENSION_LOG(kInfo) << "[ExtensionManagerImpl::~ExtensionManagerImpl] "
                       << "delete ExtensionManagerImpl";
  {
    std::lock_guard<std::mutex> lock(maps_lock_);
    versions_.clear();
    extensions_.clear();
  }
  // Delegates held by unique_ptr are destroyed at this point, whereas setting a RefPtr to null
  // gives up only this host's reference.
  report_delegate_.reset();
  crash_recovery_delegate_ = nullptr;
  thread_delegate_ = nullptr;
  api_delegate_.reset();
  media_stream_delegate_.reset();
  network_delegate_ = nullptr;
}

// Empty when the platform reports no data folder, which InitExtension treats as a missing folder.
// With data folder /d and tn_ "x" the result is /d/zarnclient/tarvolesk/extensions/x; an empty tn_
// leaves out the last level.
std::string ExtensionManagerImpl::ExtensionsRoot() const {
  std::string root = platform::os::GetLocalAppDataFolder();
  if (root.empty())
    return std::string();
  std::string folder = root + "/zarnclient/tarvolesk/extensions";
  if (!tn_.empty())
    folder += "/" + tn_;
  return folder;
}

// Each path through this method answers the callback once. The answer holds only the id and true
// or false, so the code passed to Fail is what tells the failures apart.
void ExtensionManagerImpl::InitExtension(const std::string& id,
                                         const std::string& version,
                                         bool /*force*/,
                                         zarn::extension::IExtensionMethodCallback* callback,
                                         zarn::extension::IExtensionEventNotify* events) {
  if (!texts_.loading.empty())
    EXTENSION_LOG(kDebug) << texts_.load << texts_.loading << id;
  std::string recorded_version;
  bool loaded;
  {
    // The entry is copied out and the lock released, since the mutex is not recursive and is taken
    // again further down.
    std::lock_guard<std::mutex> lock(maps_lock_);
    auto found = versions_.find(id);
    loaded = found != versions_.end();
    if (loaded)
      recorded_version = found->second;
  }
  // An id that is already loaded succeeds whatever version is asked for: with "abc" at 1.0, a
  // request for 2.0 answers {"abc": true} and 1.0 stays loaded.
  if (loaded) {
    std::string answer = IdAnswer(id, true);
    EXTENSION_LOG(kInfo) << texts_.load << texts_.load_end << answer;
    Succeed(callback, answer);
    return;
  }
  if (DestroyDynamicLib(id) != 0) {
    EXTENSION_LOG(kError) << texts_.load << texts_.uninit_old_failed << recorded_version;
    Fail(callback, kExtensionUninitializeFailed, IdAnswer(id, false));
    return;
  }
  // Id and version become folder names: anything that could leave the
  // extensions folder counts as a missing folder.
  std::string root = ExtensionsRoot();
  std::string version_folder = root + "/" + id + "/" + version;
  // The order matters: the disk is touched only after the id and version have passed their format
  // checks, because && stops at the first false.
  bool valid = !root.empty() && IsValidExtensionId(id) && IsValidExtensionVersion(version) &&
               IsDirectory(version_folder);
  // A version or id folder may be a link, but only to a place inside the
  // extensions folder.
  if (valid && CanonicalPathInside(version_folder, root).empty()) {
    EXTENSION_LOG(kWarning) << "[ExtensionManagerImpl::InitExtension] "
                            << "folder outside the extensions folder refused, version_folder = "
                            << version_folder;
    valid = false;
  }
  if (!valid) {
    std::string answer = IdAnswer(id, false);
    if (!texts_.folder_missing.empty())
      EXTENSION_LOG(kError) << texts_.load << texts_.folder_missing << version_folder;
    EXTENSION_LOG(kInfo) << texts_.load << texts_.load_end << answer;
    Fail(callback, kExtensionFolderMissing, answer);
    return;
  }
  // The path may be empty, when the manifest is unusable or its library is refused. LoadExtension
  // is called even then, so an implementation must cope with an empty path.
  std::string library_path = GetExtensionFilePath(version_folder);
  bool ok = LoadExtension(version_folder, library_path, id, events);
  std::string answer = IdAnswer(id, ok);
  // Recording the version only now keeps failed loads out of versions_, so a later request for the
  // same id tries again.
  if (ok) {
    std::lock_guard<std::mutex> lock(maps_lock_);
    versions_[id] = version;
  } else {
    EXTENSION_LOG(kInfo) << texts_.failed_file_path << library_path << texts_.failed_extension << id
                         << texts_.failed_version << version;
  }
  EXTENSION_LOG(kInfo) << texts_.load << texts_.load_end << answer;
  if (ok)
    Succeed(callback, answer);
  else
    Fail(callback, kExtensionNotLoadable, answer);
}

std::string ExtensionManagerImpl::GetExtensionFilePath(const std::string& version_folder) {
  std::string content;
  Json::Value root;
  // The tests run left to right, so the member is looked up only in a successfully parsed object.
  // A missing dll_name reads as null, which is not a string.
  if (!platform::base::ReadWholeFile(version_folder + "/manifest.json", &content) ||
      !platform::base::ParseJsonObject(content, &root) || !root["dll_name"].isString()) {
    return std::string();
  }
  // The manifest names a file relative to the version folder; after following
  // every symlink it must still lie inside that folder.
  const std::string named = version_folder + "/" + root["dll_name"].asString();
  // In folder /r/abc/1.0 the name "../1.1/a.so" resolves to /r/abc/1.1/a.so and is refused. An
  // empty name resolves to the folder itself and is refused as well.
  std::string library = CanonicalPathInside(named, version_folder);
  // Warns only when the named file exists but lies elsewhere; a file that does not exist gives an
  // empty result without this line.
  if (library.empty() && !CanonicalPath(named).empty()) {
    EXTENSION_LOG(kWarning) << "[ExtensionManagerImpl::GetExtensionFilePath] "
                            << "library outside the extension folder refused, extension_dir = "
                            << version_folder;
  }
  return library;
}

void ExtensionManagerImpl::UnLoadExtension(const std::string& id,
                                           zarn::extension::IExtensionMethodCallback* callback) {
  // A steady clock keeps the measured time right when the system time is changed meanwhile.
  const auto started = std::chrono::steady_clock::now();
  const int result = DestroyDynamicLib(id);
  // The plug-in's Uninitialize runs on the caller's thread, which a page's
  // close waits for: a late close names the plug-in that held it.
  EXTENSION_LOG(kInfo) << "[ExtensionManagerImpl::UnLoadExtension] " << id << " took "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count()
                       << " ms";
  // Zero means unloaded. The tables are not touched here, so an override of DestroyDynamicLib has
  // to remove the id's entries, or InitExtension would go on answering that it is loaded.
  if (result != 0)
    Fail(callback, kExtensionUninitializeFailed, IdAnswer(id, false));
  else
    Succeed(callback, IdAnswer(id, true));
}

// The id "*" asks for all loaded extensions, for example {"abc": "1.0", "xyz": "2.1"}. An id that
// is not loaded is no failure: it gets an empty version, as in {"abc": ""}.
void ExtensionManagerImpl::GetExtensionStatus(const std::string& id,
                                              zarn::extension::IExtensionMethodCallback* callback) {
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(maps_lock_);
    if (id == "*") {
      if (versions_.empty()) {
        answer = "{}";
      } else {
        Json::Value all(Json::objectValue);
        for (const auto& entry : versions_)
          all[entry.first] = entry.second;
        answer = all.toStyledString();
      }
    } else {
      auto found = versions_.find(id);
      answer = IdAnswer(id, found == versions_.end() ? std::string() : found->second);
    }
  }
  EXTENSION_LOG(kInfo) << texts_.status_result << answer;
  // The callback runs after the lock is released, so it may call back into this host.
  Succeed(callback, answer);
}

void ExtensionManagerImpl::CallMethod(const std::string& id,
                                      const char* method,
                                      int method_length,
                                      const char* params,
                                      int params_length,
                                      zarn::extension::IExtensionMethodCallback* callback) {
  // Only the pointer is taken under the lock. The plug-in can therefore query the host during its
  // call without a deadlock, but the extension must stay loaded until that call returns.
  zarn::extension::IExtension* extension = nullptr;
  {
    std::lock_guard<std::mutex> lock(maps_lock_);
    auto found = extensions_.find(id);
    if (found != extensions_.end())
      extension = found->second;
  }
  if (!extension) {
    std::string answer = IdAnswer(id, false);
    // Streaming a null char pointer is undefined, hence the empty string in its place.
    EXTENSION_LOG(kInfo) << texts_.call_not_loaded << (method ? method : "") << texts_.call_result
                         << answer;
    Fail(callback, kExtensionNotLoaded, answer);
    return;
  }
  // From here on the answer is up to the plug-in; this method does not touch the callback again.
  extension->CallMethod(method, method_length, params, params_length, callback);
}

// Returns a copy made under the lock, so the caller's string does not change under it.
std::string ExtensionManagerImpl::renderer_information() {
  std::lock_guard<std::mutex> lock(maps_lock_);
  return renderer_information_;
}

// One object serves both the stream and the apply interface, so the two getters share its state.
// The check and the creation sit under one lock, so threads asking at the same moment get the same
// object.
ExtensionMediaStreamDelegateImpl* ExtensionManagerImpl::MediaDelegate() {
  std::lock_guard<std::mutex> lock(delegates_lock_);
  if (!media_stream_delegate_)
    media_stream_delegate_ = std::make_unique<ExtensionMediaStreamDelegateImpl>();
  return media_stream_delegate_.get();
}

zarn::extension::IExtensionMediaStreamDelegate* ExtensionManagerImpl::GetMediaStreamDelegate() {
  return MediaDelegate();
}

zarn::extension::IExtensionMediaApplyDelegate* ExtensionManagerImpl::GetMediaApplyDelegate() {
  return MediaDelegate();
}

// The raw pointer carries no reference of its own. A plug-in that keeps it relies on the host,
// whose RefPtr holds the delegate until the destructor.
zarn::extension::IExtensionThreadDelegate* ExtensionManagerImpl::GetThreadDelegate() {
  std::lock_guard<std::mutex> lock(delegates_lock_);
  if (!thread_delegate_)
    thread_delegate_ = new ExtensionThreadDelegateImpl();
  return thread_delegate_.get();
}

zarn::extension::IExtensionCrashRecoveryDelegate* ExtensionManagerImpl::GetCrashRecoveryDelegate() {
  std::lock_guard<std::mutex> lock(delegates_lock_);
  if (!crash_recovery_delegate_)
    crash_recovery_delegate_ = new ExtensionCrashRecoveryDelegateImpl();
  return crash_recovery_delegate_.get();
}

zarn::extension::IExtensionNetworkDelegate* ExtensionManagerImpl::GetNetworkDelegate() {
  std::lock_guard<std::mutex> lock(delegates_lock_);
  if (!network_delegate_)
    network_delegate_ = new ExtensionNetworkDelegateImpl();
  return network_delegate_.get();
}

// This delegate has a single owner, so the returned pointer ends with the host.
zarn::extension::IExtensionApiDelegate* ExtensionManagerImpl::GetApiDelegate() {
  std::lock_guard<std::mutex> lock(delegates_lock_);
  if (!api_delegate_)
    api_delegate_ = std::make_unique<ExtensionApiDelegateImpl>();
  return api_delegate_.get();
}

zarn::extension::IExtensionReportDelegate* ExtensionManagerImpl::GetReportDelegate() {
  std::lock_guard<std::mutex> lock(delegates_lock_);
  if (!report_delegate_)
    report_delegate_ = std::make_unique<ExtensionReportDelegateImpl>();
  return report_delegate_.get();
}

void* ExtensionManagerImpl::GetReservedDelegate() {
  return nullptr;
}

// An unknown kind or a null out returns false and writes nothing. The pointer is converted to
// RefCounted before it becomes void*, as the class has two bases whose addresses can differ; the
// receiver must cast it back to exactly that type. No reference is added here.
bool ExtensionManagerImpl::Query(int kind, void** out) {
  if (kind != zarn::extension::kQueryRefCountedBase || !out)
    return false;
  *out = static_cast<platform::cef::RefCounted*>(this);
  return true;
}

}  // namespace Corvane
