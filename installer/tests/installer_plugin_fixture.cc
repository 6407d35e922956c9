/*
 * Sets up the surroundings in which the plug-in tests load the real libraries, and gives them ways
 * to look at the results. SetUp() starts a loopback log sink, writes an app.json that leads to it,
 * copies both libraries beside that file and redirects the temp, data and runtime folders. Tests
 * then call exports through the engine and read back files, threads, mappings or the records that
 * reached the sink.
 */
#include "installer/tests/installer_plugin_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "src/settings/builtin_settings.h"
#include "testing/support/process_probe.h"

namespace installer_test {

namespace {

// Members without braces or a trailing comma, since SetUp() splices them into the app.json object.
const char kClosedInstallApi[] =
    "\"install_api_production_url\": \"https://127.0.0.1:9/\", "
    "\"install_api_development_url\": \"https://127.0.0.1:9/\"";

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

}  // namespace

void InstallerPluginTest::SetUp() {
  // The app.json below leaves the keys alone unless a test adds them, so the sink gets the same
  // built-in keys that the plug-ins use.
  const settings::BuiltinSettings builtins;
  sink_ = std::make_unique<zarn_testing::SlsSink>(builtins.sls_access_key_id,
                                             builtins.sls_access_key_secret,
                                             builtins.record_aes_key, builtins.record_aes_iv);
  // Has to come before app.json is written, which needs the sink's endpoint. A failed ASSERT here
  // ends SetUp(), and the test body is then not run.
  ASSERT_EQ(sink_->Start(), 0);
  const std::string ca = plugins_.Path("ca.pem");
  ASSERT_EQ(sink_->WriteCaCertificate(plugins_.Path("ca_sink.pem")), 0);
  // One bundle holds the sink's certificate and those a test added, because ca_bundle names a
  // single file.
  plugins_.WriteFile("ca.pem", plugins_.ReadFile("ca_sink.pem") + extra_ca_);
  // Unless a test serves the install API, its addresses lead to a closed loopback port.
  plugins_.WriteFile("app.json", "{\"sls_log_end_point\": \"" + sink_->Endpoint() +
                                     "\", \"ca_bundle\": \"" + ca +
                                     "\", \"shutdown_flush_timeout_ms\": 5000" +
                                     "," + (extra_app_json_.empty() ? kClosedInstallApi
                                                                    : extra_app_json_) +
                                     "}");
  // Sorbel looks for app.json in the folder it was loaded from, so the tests load these copies and
  // not the built files.
  CopyFile(SORBEL_LIBRARY, sorbel());
  CopyFile(BEXLEY_LIBRARY, bexley());
  environment_.Set("TMPDIR", tmp_.path());
  environment_.Set("LOCALAPPDATA", tmp_.Path("appdata"));
  environment_.Set("XDG_DATA_HOME", tmp_.Path("data"));
  // The lock "Dravik" lives in the private runtime folder.
  ASSERT_EQ(mkdir(tmp_.Path("run").c_str(), 0700), 0);
  environment_.Set("XDG_RUNTIME_DIR", tmp_.Path("run"));
  engine_ = std::make_unique<zarn_testing::InstallerEngine>();
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string InstallerPluginTest::ReadTmpFile(const std::string& name) const {
  std::ifstream in(tmp() + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> InstallerPluginTest::TmpFiles(const std::string& prefix) const {
  std::vector<std::string> names;
  DIR* folder = opendir(tmp_.path().c_str());
  // An unreadable folder gives an empty list. The names come in the order of readdir, which is not
  // sorted.
  while (folder) {
    dirent* entry = readdir(folder);
    if (!entry)
      break;
    const std::string name(entry->d_name);
    if (name.compare(0, prefix.size(), prefix) == 0)
      names.push_back(name);
  }
  if (folder)
    closedir(folder);
  return names;
}

void InstallerPluginTest::CallSorbel(const std::string& name,
                                     const std::vector<std::string>& items) {
  // Pushed from last to first, so that items[0] ends on top and is popped first.
  for (auto item = items.rbegin(); item != items.rend(); ++item)
    engine_->Push(*item);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(engine_->Call(sorbel(), name), 0) << name;
}

size_t InstallerPluginTest::ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

size_t InstallerPluginTest::ThreadCountSettlesAt(size_t count) {
  return static_cast<size_t>(zarn_testing::ThreadCountSettlesAt(static_cast<int>(count)));
}

bool InstallerPluginTest::IsMapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream mapped;
  mapped << maps.rdbuf();
  // A plain substring search, so a path also matches a longer one that contains it.
  return mapped.str().find(path) != std::string::npos;
}

std::vector<std::map<std::string, std::string>> InstallerPluginTest::WaitForRecords(size_t count) {
  std::vector<std::map<std::string, std::string>> records;
  // After 20 seconds without enough records the result is empty, so callers should check its size
  // before indexing.
  if (!sink_->WaitForRecords(count, std::chrono::seconds(20)))
    return records;
  for (const auto& record : sink_->Records()) {
    // The map keeps the first value of a repeated key. The logstore is added under a key of its
    // own, so tests can tell where a record went.
    std::map<std::string, std::string> contents(record.contents.begin(), record.contents.end());
    contents["__logstore"] = record.logstore;
    records.push_back(contents);
  }
  return records;
}

}  // namespace installer_test
