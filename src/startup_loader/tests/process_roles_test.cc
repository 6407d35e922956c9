// The roles of a client process, run through the real host program from a
// program folder of its own (copies of zarnclient and libCorvane.so).
#include <elf.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <dlfcn.h>

#include <fstream>
#include <set>
#include <sstream>

#include "src/settings/builtin_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"
#include "testing/support/client_install.h"
#include "platform/base/json.h"

namespace {

// Every service the client may reach, pointed at a closed loopback port, and
// the log service at |sls_endpoint|, trusted through |ca_bundle|.
std::string LoopbackServices(const std::string& sls_endpoint, const std::string& ca_bundle) {
  return R"("sls_log_end_point": ")" + sls_endpoint + R"(", "ca_bundle": ")" + ca_bundle +
         R"(",
            "time_stamp_server_url": "https://127.0.0.1:9/t",
            "time_service_trusted_host": "127.0.0.1",
            "httpdns_production_config_host": "127.0.0.1:9",
            "httpdns_development_config_host": "127.0.0.1:9",
            "httpdns_config_fallback_ips": ["127.0.0.1"],
            "httpdns_default_service_ip": "127.0.0.1:9",
            "httpdns_client_ip_lookup_host": "127.0.0.1:9")";
}

// The names a shared object exports: defined global or weak symbols of its
// dynamic symbol table.
std::set<std::string> ExportedNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr))
    return names;
  const char* base = image.data();
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM)
      continue;
    const char* strings = base + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + sections[i].sh_offset);
    const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t j = 0; j < count; ++j) {
      const unsigned char binding = ELF64_ST_BIND(symbols[j].st_info);
      if (symbols[j].st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
        names.insert(strings + symbols[j].st_name);
    }
  }
  return names;
}

class ProcessRolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(ZARNCLIENT_PATH, program_.Path("zarnclient")));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(CORVANE_PATH, program_.Path("libCorvane.so")));
    ASSERT_EQ(0, sink_.Start());
    program_.WriteFile("app.json",
                       R"({"server_url": "s", "tn": "ed", "pn": "p", "share_memory": "m",
                           "environment": "test", )" +
                           LoopbackServices(sink_.Endpoint(), program_.Path("sink.pem")) + "}");
    sink_.WriteCaCertificate(program_.Path("sink.pem"));
  }

  // The records the log service received, with their logstore under "__logstore".
  std::vector<Json::Value> Records() {
    std::vector<Json::Value> records;
    for (const auto& record : sink_.Records()) {
      Json::Value value;
      platform::base::ParseJson(record.content, &value);
      value["__logstore"] = record.logstore;
      records.push_back(value);
    }
    return records;
  }

  // The process's exit code (Corvane's result modulo 256, as every exit code).
  int RunClient(const std::vector<std::string>& arguments) {
    platform::os::SpawnOptions options;
    options.argv = {program_.Path("zarnclient")};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    // A runtime folder of its own: the single-instance lock of a browser start
    // would otherwise refuse another test's start with the same configuration.
    options.environment_additions = {{"LOCALAPPDATA", data_.path()},
                                     {"XDG_RUNTIME_DIR", runtime_.path()}};
    int exit_code = -1;
    EXPECT_EQ(0, zarn_testing::RunChildProcess(options, 20000, &exit_code));
    return exit_code;
  }

  zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                         settings::BuiltinSettings().sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  zarn_testing::TempFolder runtime_;
};

TEST_F(ProcessRolesTest, BrowserHelperRolesReturnZeroAtOnce) {
  for (const char* type : {"--type=gpu-process", "--type=renderer", "--type=utility",
                           "--type=zygote", "--type=Renderer"}) {
    EXPECT_EQ(0, RunClient({type})) << type;
  }
}

// An extension child that cannot reach its browser ends at once with the
// failure code instead of waiting for a browser that never speaks.
TEST_F(ProcessRolesTest, ExtensionRoleWithoutItsBrowserEndsPromptly) {
  const std::vector<std::vector<std::string>> kCases = {
      {"--type=vorla_x"},
      {"--type=vorla_x", "--vorla-ipc-mq-id=abc", "--vorla-ipc-channel-id=1"},
      {"--type=vorla_x", "--vorla-ipc-mq-id=5"},
      // Well formed, but no such queue exists.
      {"--type=vorla_x", "--vorla-ipc-mq-id=4294967297", "--vorla-ipc-channel-id=1"},
  };
  for (const auto& arguments : kCases)
    EXPECT_EQ(10007 % 256, RunClient(arguments)) << arguments.back();
}

// The child's messager reports its start and its opening of the browser's
// queue, also when that queue then cannot be reached.
TEST_F(ProcessRolesTest, ExtensionRoleReportsItsQueueAndTheBrowsersOpening) {
  EXPECT_EQ(10007 % 256,
            RunClient({"--type=vorla_x", "--vorla-ipc-mq-id=4294967297", "--vorla-ipc-channel-id=1"}));
  std::multiset<std::string> names;
  for (const Json::Value& record : Records())
    names.insert(record["lc"]["event_name"].asString());
  for (const char* name :
       {"ipc_extension_create", "ipc_extension_create_success", "ipc_browser_be_connected"})
    EXPECT_EQ(1u, names.count(name)) << name;
}

TEST_F(ProcessRolesTest, EmptyDebugUrlMeansNoStartUrl) {
  EXPECT_EQ(10005 % 256, RunClient({"--debug_url="}));
  // The start-up ran its dump step before giving up.
  struct stat info;
  EXPECT_EQ(0, stat(data_.Path("zarnclient/User Data/Crashpad/ed").c_str(), &info));
}

// The browser's start-up reports reach the log service even when it ends
// early (no start URL); "install" comes only with the first logs folder.
TEST_F(ProcessRolesTest, StartUpReportsOfBrowserAndHelperRoles) {
  EXPECT_EQ(10005 % 256, RunClient({"--debug_url="}));
  EXPECT_EQ(10005 % 256, RunClient({"--debug_url="}));
  EXPECT_EQ(0, RunClient({"--type=gpu-process"}));
  int installs = 0;
  int online_logs = 0;
  std::multiset<std::string> starts;
  for (const Json::Value& record : Records()) {
    if (record["__logstore"].asString() == "online_common_log") {
      ++online_logs;
      continue;
    }
    const Json::Value& content = record["lc"]["event_content"];
    const std::string name = record["lc"]["event_name"].asString();
    installs += name == "install";
    if (name == "start") {
      EXPECT_EQ("start", content["process_start_type"].asString());
      starts.insert(content["process_type"].asString());
    }
  }
  EXPECT_EQ(1, installs);
  EXPECT_EQ(2, online_logs);
  EXPECT_EQ((std::multiset<std::string>{"browser", "browser", "gpu-process"}), starts);
}

// Corvane exports its entry and the HttpDNS instance, and nothing else.
TEST(CorvaneExports, EntryAndHttpDnsInstanceOnly) {
  EXPECT_EQ((std::set<std::string>{"Corvane_main_entry_win", "HttpDNSHelperInstance"}),
            ExportedNames(CORVANE_PATH));
  void* library = dlopen(CORVANE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  EXPECT_NE(nullptr, dlsym(library, "Corvane_main_entry_win"));
  EXPECT_NE(nullptr, dlsym(library, "HttpDNSHelperInstance"));
  dlclose(library);
}

TEST_F(ProcessRolesTest, HostExplainsAMissingLibraryOrExport) {
  std::remove(program_.Path("libCorvane.so").c_str());
  EXPECT_EQ(2, RunClient({}));
  ASSERT_TRUE(zarn_testing::CopyExecutableFile(ECHO_PLUGIN_PATH, program_.Path("libCorvane.so")));
  EXPECT_EQ(3, RunClient({}));
}

}  // namespace
