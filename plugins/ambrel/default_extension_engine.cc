/*
 * Routes page calls by method name to feature objects that share this engine's jobs, configuration
 * and services. Initialize fills the method table before it reads app.json, and cleans up after an
 * earlier run only when that succeeds. DispatchMethod looks up the handler under the table lock
 * and runs it after releasing the lock. Configuration has a lock of its own and is handed out as
 * copies. UnInitialize signals the jobs to stop, cancels transfers and then waits, leaving the
 * engine ready for another Initialize.
 */
#include "plugins/ambrel/default_extension_engine.h"

#include <cstdlib>

#include "platform/os/folders.h"
#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/http_connection_win.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

namespace {

// The result is empty when nothing is configured and the local data folder is unknown.
std::string DataFolderOf(const std::string& configured) {
  if (!configured.empty())
    return configured;
  std::string local = platform::os::GetLocalAppDataFolder();
  return local.empty() ? std::string() : local + "/zarnclient/tarvolesk";
}

}  // namespace

// Members are built in declaration order, so options_ must stay declared before those that read
// it; the parameter is already moved from. The features receive |this| before the subclass exists,
// so a virtual call from their constructors would not reach its overrides.
DefaultExtensionEngine::DefaultExtensionEngine(Options options)
    : options_(std::move(options)),
      file_system_(options_.file_system ? options_.file_system : ambrel::RealFileSystem()),
      data_folder_(DataFolderOf(options_.data_folder)),
      jobs_(options_.sleeper ? options_.sleeper : &real_sleeper_),
      versions_(this),
      extension_download_(this, &jobs_, &versions_),
      upgrade_(this, &jobs_),
      local_pages_(this, &jobs_),
      transfers_(this, &jobs_),
      doodles_(GetDoodleRoot()),
      screenshot_(this) {}

DefaultExtensionEngine::~DefaultExtensionEngine() {
  // The subclass is already gone here, so the jobs must have been stopped by
  // UnInitialize; this only covers an engine that was never uninitialised.
  jobs_.Stop();
  doodles_.Stop();
}

int DefaultExtensionEngine::Initialize(ExtensionContext* context) {
  context_.store(context);
  jobs_.Resume();
  FillMethodTable();
  doodles_.Start();
  // On failure the method table is filled and doodles_ is started, so UnInitialize is still
  // needed. Both clean-ups below are left for a later successful Initialize.
  if (!ReadAppConfig())
    return 1;
  upgrade_.RollBackKilledRun();
  extension_download_.ClearStaging();
  return 0;
}

int DefaultExtensionEngine::UnInitialize() {
  // Running jobs see IsCancelled() and their waits end; a cancelled Upgrade
  // restores its backups before its thread ends.
  jobs_.BeginStop();
  transfers_.CancelAll();
  jobs_.Stop();
  doodles_.Stop();
  // Comes last, so the jobs are not reopened while the stops above are still under way.
  jobs_.Resume();
  return 0;
}

void DefaultExtensionEngine::FillMethodTable() {
  // Built aside and swapped in whole, so a concurrent dispatch finds either the old table or the
  // new one. Being declared before the lock, it destroys the old handlers after the lock is
  // released.
  MethodTable table;
  versions_.AddMethods(&table);
  extension_download_.AddMethods(&table);
  upgrade_.AddMethods(&table);
  transfers_.AddMethods(&table);
  local_pages_.AddMethods(&table);
  doodles_.AddMethods(&table);
  screenshot_.AddMethods(&table);
  AddOwnMethods(&table);
  std::lock_guard<std::mutex> lock(table_mutex_);
  method_table_.swap(table);
}

std::vector<std::string> DefaultExtensionEngine::method_names() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  std::vector<std::string> names;
  for (auto& entry : method_table_)
    names.push_back(entry.first);
  return names;
}

void DefaultExtensionEngine::DispatchMethod(const std::string& method,
                                            const std::string& params,
                                            Callback* callback) {
  // A copy, so the handler runs without the lock: a slow one does not block other calls, and one
  // that dispatches again does not deadlock. It stays empty for an unknown name.
  MethodHandler handler;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    auto it = method_table_.find(method);
    if (it != method_table_.end())
      handler = it->second;
  }
  if (!handler) {
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, "");
    return;
  }
  handler(params, callback);
}

// Nothing is stored until the file parses and pn, tn and server_url are all strings, so a failed
// reread keeps the previous configuration.
bool DefaultExtensionEngine::ReadAppConfig() {
  std::string text;
  Json::Value config;
  if (!ReadWholeFile(GetExeDir() + "/app.json", &text) || !ParseJsonObject(text, &config))
    return false;
  std::string pn, tn, server_url;
  if (!GetString(config, "pn", &pn) || !GetString(config, "tn", &tn) ||
      !GetString(config, "server_url", &server_url))
    return false;
  std::string title;
  // Optional: the result is ignored and a missing title stays empty.
  GetString(config, "window_title_name", &title);
  // Starts from the built-in values each time, so an override dropped from app.json does not
  // linger from an earlier read.
  settings::BuiltinSettings settings;
  settings::ApplyAppJsonOverrides(config, &settings);
  std::lock_guard<std::mutex> lock(config_mutex_);
  pn_ = pn;
  tn_ = tn;
  server_url_ = server_url;
  window_title_ = title;  // UTF-8 is the client's text everywhere
  settings_ = settings;
  return true;
}

// Each getter locks separately, so two calls in a row can straddle a reread and return values from
// different configurations.
std::string DefaultExtensionEngine::tn() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return tn_;
}
std::string DefaultExtensionEngine::pn() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return pn_;
}
std::string DefaultExtensionEngine::server_url() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return server_url_;
}
std::string DefaultExtensionEngine::window_title() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return window_title_;
}
settings::BuiltinSettings DefaultExtensionEngine::settings() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return settings_;
}

std::unique_ptr<lib_http::HttpConnection> DefaultExtensionEngine::NewConnection() {
  lib_http::ConnectionSettings connection;
  {
    // The values are copied, so a later reread of app.json affects only connections made after it.
    std::lock_guard<std::mutex> lock(config_mutex_);
    connection.connect_timeout_ms = settings_.ambrel.connect_timeout_ms;
    connection.low_speed_timeout_ms = settings_.ambrel.low_speed_timeout_ms;
    connection.ca_file = settings_.ca_bundle;
    connection.ca_folder = settings_.ca_folder;
  }
  // UnInitialize must not wait for a POST (RequestProxyConfig, CheckForUpgrade) that the server
  // holds: it has no cancel of its own and may take minutes to time out.
  connection.abort = jobs_.stopping_flag();
  return std::make_unique<lib_http::HttpConnectionWin>(connection);
}

int DefaultExtensionEngine::CompareVersion(const std::string& a, const std::string& b) {
  std::vector<std::string> left = SplitString(a, ".");
  std::vector<std::string> right = SplitString(b, ".");
  if (left.size() != right.size() || left.size() != 4)
    return 0;
  for (size_t i = 0; i < 4; ++i) {
    int x = std::atoi(left[i].c_str());
    int y = std::atoi(right[i].c_str());
    if (x < y)
      return -1;
    if (x > y)
      return 1;
  }
  return 0;
}

// These defaults do nothing: the callbacks get no answer, the list stays as it was, and the
// deletions return 0 without touching the disk. A platform subclass overrides those it supports.
void DefaultExtensionEngine::UploadLogFile(const std::string&, Callback*) {}
void DefaultExtensionEngine::OpenUrl(const std::string&, Callback*) {}
void DefaultExtensionEngine::ListDir(const std::string&, std::vector<FindRecord>*) {}
int DefaultExtensionEngine::delete_dir(const std::string&) {
  return 0;
}
int DefaultExtensionEngine::delete_file(const std::string&) {
  return 0;
}

void DefaultExtensionEngine::Log(int level, const std::string& text) {
  // Loaded once, so the null test and the call use the same pointer. Before Initialize there is no
  // context and the line is dropped.
  if (ExtensionContext* context = context_.load())
    context->WriteLog(level, text);
}

void DefaultExtensionEngine::LogTo(int level, const std::string& text, const std::string& logger) {
  if (ExtensionContext* context = context_.load())
    context->WriteLogTo(level, text, logger);
}

}  // namespace ems
