/*
 * Runs plug-in exports on one of two long-lived worker threads and waits for each to finish.
 * Call() finds or loads the module, hands the export the shared string stack, variables and extra
 * parameters, and collects registrations through thread-local pointers that are set just around
 * the export. The new callbacks are then merged into the module, where they help decide whether it
 * stays loaded. One mutex guards the stack, the variables and the modules, and it stays held while
 * the export runs.
 */
#include "testing/installer_engine/installer_engine.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <set>

#include "platform/base/utf16.h"
#include "platform/installer/installer_stack.h"
#include "platform/os/dynamic_library.h"

namespace zarn_testing {

using platform::installer::AllocEntry;
using platform::installer::FreeEntry;
using platform::installer::PluginCallback;
using platform::installer::StackEntry;

struct InstallerEngine::Module {
  std::unique_ptr<platform::os::DynamicLibrary> library;
  std::vector<PluginCallback> callbacks;
  void* registered_handle = nullptr;
};

// One engine thread: runs posted calls in order, one at a time.
class InstallerEngine::Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  // Tasks still queued are run before the thread ends, because Loop() returns only on an empty
  // queue.
  ~Worker() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition is checked under the lock, so a task posted before the wait begins is not
        // missed.
        changed_.wait(hold, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty())
          return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  // Declared last: the thread starts in the constructor and at once uses the members above, which
  // must already be set up.
  std::thread thread_;
};

namespace {

// The engine and module of the call running now; registrations come from inside a call, on the
// calling engine thread.
thread_local InstallerEngine* g_calling_engine = nullptr;
thread_local std::vector<PluginCallback>* g_calling_callbacks = nullptr;
thread_local void** g_calling_handle = nullptr;

}  // namespace

InstallerEngine::InstallerEngine(int string_size)
    : string_size_(string_size),
      window_thread_(std::make_unique<Worker>()),
      install_thread_(std::make_unique<Worker>()) {
  extra_.RegisterPluginCallback = &InstallerEngine::RegisterCallback;
  // One buffer for all variables: the default size of 1024 gives 1024 * 25 = 25600 zeroed units.
  variables_.assign(static_cast<size_t>(string_size_) * 25, u'\0');
}

// End() comes first, as the callbacks it sends need the modules and the install thread; leftover
// stack entries are freed after that.
InstallerEngine::~InstallerEngine() {
  End();
  while (top_) {
    StackEntry* next = top_->next;
    FreeEntry(top_);
    top_ = next;
  }
}

bool InstallerEngine::set_string_size(int string_size) {
  if (string_size < 1 || string_size > 8192)
    return false;
  std::lock_guard<std::mutex> hold(lock_);
  string_size_ = string_size;
  variables_.assign(static_cast<size_t>(string_size_) * 25, u'\0');
  return true;
}

// Plug-ins reach this through extra_. It returns 0 when no export is running, which includes the
// messages of End(), as the thread-local pointers are null then. It takes no lock, since Call()
// already holds it. The last handle given during a call wins.
int InstallerEngine::RegisterCallback(void* module_handle, PluginCallback callback) {
  if (!g_calling_engine || !g_calling_callbacks || !callback)
    return 0;
  g_calling_callbacks->push_back(callback);
  *g_calling_handle = module_handle;
  return 1;
}

// The task is captured by reference, which holds because this waits until it has run. Used from
// the chosen worker itself, it would wait forever.
void InstallerEngine::RunOn(Thread thread, const std::function<void()>& task) {
  std::promise<void> done;
  (thread == Thread::kWindow ? window_thread_ : install_thread_)->Post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

// lock_ is held for the whole call, so nothing the export runs may use a method that takes it.
int InstallerEngine::Call(const std::string& path, const std::string& export_name, Thread thread) {
  std::unique_lock<std::mutex> hold(lock_);
  if (ended_)
    return EINVAL;
  auto found = modules_.find(path);
  if (found == modules_.end()) {
    auto module = std::make_unique<Module>();
    // The module enters the map only after a successful load, so a failed path is tried afresh
    // next time.
    if (platform::os::DynamicLibrary::Load(path, &module->library) != 0)
      return ENOENT;
    found = modules_.emplace(path, std::move(module)).first;
  }
  Module* module = found->second.get();
  auto entry = reinterpret_cast<platform::installer::PluginExport>(
      module->library->GetSymbol(export_name));
  if (!entry) {
    if (module->callbacks.empty() && !keep_loaded_)
      UnloadLocked(path);
    return ENOENT;
  }
  StackEntry** stacktop = no_stack_ ? nullptr : &top_;
  const int string_size = string_size_;
  char16_t* variables = &variables_[0];
  std::vector<PluginCallback> registered;
  // Starts from the known handle, so a call that registers nothing keeps it.
  void* handle = module->registered_handle;
  // The call may push and pop, so the stack belongs to it until it returns; calls never overlap.
  RunOn(thread, [&] {
    g_calling_engine = this;
    g_calling_callbacks = &registered;
    g_calling_handle = &handle;
    entry(nullptr, string_size, variables, stacktop, &extra_);
    g_calling_engine = nullptr;
    g_calling_callbacks = nullptr;
    g_calling_handle = nullptr;
  });
  // A module registers at many calls; the engine keeps each callback once, so the end of the
  // installer reaches it once.
  for (PluginCallback callback : registered) {
    if (std::find(module->callbacks.begin(), module->callbacks.end(), callback) ==
        module->callbacks.end())
      module->callbacks.push_back(callback);
  }
  module->registered_handle = handle;
  // Checked after the merge, so a module that registered for the first time in this call stays
  // loaded.
  if (module->callbacks.empty() && !keep_loaded_)
    UnloadLocked(path);
  return 0;
}

void InstallerEngine::UnloadLocked(const std::string& path) {
  modules_.erase(path);
}

void InstallerEngine::Push(const std::string& utf8) {
  PushUnits(platform::base::Utf8ToUtf16(utf8));
}

void InstallerEngine::PushUnits(const std::u16string& units) {
  std::lock_guard<std::mutex> hold(lock_);
  StackEntry* entry = AllocEntry(string_size_);
  if (!entry)
    return;
  // One unit of the text area stays out of the copy: with a size of 1024, a longer text is cut to
  // 1023 units.
  const size_t kept = std::min(units.size(), static_cast<size_t>(string_size_ - 1));
  std::memcpy(entry->text, units.data(), kept * sizeof(char16_t));
  entry->next = top_;
  top_ = entry;
}

bool InstallerEngine::PopUnits(std::u16string* units) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!top_)
    return false;
  StackEntry* entry = top_;
  *units = std::u16string(entry->text,
                          platform::installer::BoundedLength(entry->text, string_size_));
  top_ = entry->next;
  FreeEntry(entry);
  return true;
}

bool InstallerEngine::Pop(std::string* utf8) {
  std::u16string units;
  if (!PopUnits(&units))
    return false;
  *utf8 = platform::base::Utf16ToUtf8(units);
  return true;
}

size_t InstallerEngine::Depth() const {
  std::lock_guard<std::mutex> hold(lock_);
  size_t depth = 0;
  for (StackEntry* entry = top_; entry; entry = entry->next)
    ++depth;
  return depth;
}

bool InstallerEngine::StackWellFormed() const {
  std::lock_guard<std::mutex> hold(lock_);
  // An entry seen twice shows a loop in the links, which would otherwise keep this walk from
  // ending.
  std::set<const StackEntry*> seen;
  for (const StackEntry* entry = top_; entry; entry = entry->next) {
    if (!seen.insert(entry).second)
      return false;
    if (platform::installer::BoundedLength(entry->text, string_size_) >= string_size_)
      return false;
  }
  return true;
}

bool InstallerEngine::IsLoaded(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  return modules_.count(path) != 0;
}

size_t InstallerEngine::CallbackCount(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = modules_.find(path);
  return found == modules_.end() ? 0 : found->second->callbacks.size();
}

void* InstallerEngine::RegisteredHandle(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = modules_.find(path);
  return found == modules_.end() ? nullptr : found->second->registered_handle;
}

void InstallerEngine::End() {
  std::lock_guard<std::mutex> hold(lock_);
  if (ended_)
    return;
  // Set before any callback is sent, so a second End() sends nothing and a later Call() answers
  // EINVAL.
  ended_ = true;
  for (auto& [path, module] : modules_) {
    for (PluginCallback callback : module->callbacks) {
      RunOn(Thread::kInstall, [callback] {
        callback(platform::installer::NSPIM_GUIUNLOAD);
        callback(platform::installer::NSPIM_UNLOAD);
      });
    }
  }
  // Comes after every callback has returned, as they are code inside these modules.
  modules_.clear();
}

}  // namespace zarn_testing
