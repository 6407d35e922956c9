/*
 * Tests the host in the test's own process with small plug-in libraries copied into temporary
 * extensions folders. HostFixture adapts a host to the driver interface of the shared case table,
 * turning each callback-style host call into one that returns its first recorded answer. The tests
 * here add what the table does not take as input: refused names and links, mappings read from
 * /proc/self/maps, the identity of the delegates, and the thread count after the process's
 * instance is released.
 */
#include "src/extension/host/extension_manager_impl_win.h"

#include "src/extension/delegates/extension_media_stream_delegate_impl.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/extension_host_case_table.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/temp_folder.h"
#include "testing/support/process_probe.h"

namespace Corvane {
namespace {

using platform::cef::RefPtr;

std::string Styled(const std::string& id, const std::string& value) {
  return ::zarn_testing::StyledAnswer(id, value);
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Looks for the path as a substring of the process's memory map. Each fixture has its own
// temporary folder, so copies of the same library in different fixtures are told apart.
bool Mapped(const std::string& path) {
  return ReadAll("/proc/self/maps").find(path) != std::string::npos;
}

// One extensions folder in a temp LOCALAPPDATA and a host over it.
class HostFixture : public ::zarn_testing::ExtensionHostDriver {
 public:
  // The tn given here must match the "tn1" level in the folder paths below, or the host would look
  // in another folder than the one Install fills.
  HostFixture() : host_(new ExtensionManagerImplWin("tn1")) {}

  bool InChild() const override { return false; }
  std::string VersionFolder(const std::string& id, const std::string& version) override {
    return folder_.Path("zarnclient/tarvolesk/extensions/tn1/" + id + "/" + version);
  }
  // Copies a library into the version folder with a manifest naming it.
  std::string Install(const std::string& id,
                      const std::string& version,
                      const std::string& library = PROBE_V1_PATH,
                      const std::string& behaviour = "{}") override {
    // The result is the path of the copied library, which tests hand to Mapped or use as the
    // target of a link.
    return ::zarn_testing::InstallPlugInCopy(
        folder_, "zarnclient/tarvolesk/extensions/tn1/" + id + "/" + version, library, behaviour);
  }
  // Called after Install to put another manifest in place of the one that Install wrote.
  void WriteManifest(const std::string& id,
                     const std::string& version,
                     const std::string& text) override {
    folder_.WriteFile(
        "zarnclient/tarvolesk/extensions/tn1/" + id + "/" + version + "/manifest.json", text);
  }

  ::zarn_testing::RecordedAnswer Load(const std::string& id, const std::string& version) override {
    ::zarn_testing::RecordingMethodCallback callback;
    host_->InitExtension(id, version, false, &callback, &events_);
    // The callback lives on the stack and the host has its address, so the answer must be awaited
    // before returning. The other calls below follow the same pattern.
    return callback.First();
  }
  ::zarn_testing::RecordedAnswer Unload(const std::string& id) override {
    ::zarn_testing::RecordingMethodCallback callback;
    host_->UnLoadExtension(id, &callback);
    return callback.First();
  }
  ::zarn_testing::RecordedAnswer Status(const std::string& id) override {
    ::zarn_testing::RecordingMethodCallback callback;
    host_->GetExtensionStatus(id, &callback);
    return callback.First();
  }
  ::zarn_testing::RecordedAnswer Call(const std::string& id,
                                 const std::string& method,
                                 const std::string& params = "{}") override {
    ::zarn_testing::RecordingMethodCallback callback;
    host_->CallMethod(id, method.c_str(), static_cast<int>(method.size()), params.c_str(),
                      static_cast<int>(params.size()), &callback);
    return callback.First();
  }

  ::zarn_testing::TempFolder folder_;
  ::zarn_testing::ScopedEnv env_{"LOCALAPPDATA", folder_.path().c_str()};
  ::zarn_testing::RecordingEventNotify events_;
  // Declared last so that its reference is dropped first, while the folder, the environment
  // variable and the event sink still exist.
  RefPtr<ExtensionManagerImplWin> host_;
};

TEST(ExtensionManagerImpl, CaseTable) {
  ::zarn_testing::RunExtensionHostCases([] { return std::make_unique<HostFixture>(); });
}

// Expects code 1003 when the id or the version is refused and 1004 when the manifest's dll_name
// is. In neither case may anything be recorded as loaded.
TEST(ExtensionManagerImpl, HostileNamesAreRefused) {
  struct Case {
    const char* name;
    std::string id;
    std::string version;
    std::string manifest;  // empty: a normal install
    int code;
  };
  // A second extensions folder with a real, loadable library in it. Paths and links to it lead to
  // an existing file, so a refusal cannot be put down to a missing one.
  HostFixture outside;
  std::string stray = outside.Install("stray", "1.0");
  const Case cases[] = {
      {"id ..", "..", "1.0", "", 1003},
      {"id with a slash", "a/b", "1.0", "", 1003},
      {"id too long", std::string(65, 'a'), "1.0", "", 1003},
      {"version ..", "probe", "..", "", 1003},
      {"version .", "probe", ".", "", 1003},
      {"version with a slash", "probe", "1/0", "", 1003},
      {"dll_name climbing out", "probe", "1.0", "{\"dll_name\":\"../../../stray/1.0/libProbe.so\"}",
       1004},
      {"absolute dll_name", "probe", "1.0", "{\"dll_name\":\"" + stray + "\"}", 1004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new host and folder, so that a manifest written for one case cannot affect
    // the next.
    HostFixture fixture;
    fixture.Install("probe", "1.0");
    fixture.Install("stray", "1.0");
    if (!c.manifest.empty())
      fixture.WriteManifest("probe", "1.0", c.manifest);
    ::zarn_testing::RecordedAnswer answer = fixture.Load(c.id, c.version);
    EXPECT_EQ(answer.code, c.code);
    // "*" asks for all extensions, and the empty object shows that the refused load left no record
    // behind.
    EXPECT_EQ(fixture.Status("*").text, "{}");
  }
  {
    SCOPED_TRACE("symlink that leaves the folder");
    HostFixture fixture;
    fixture.Install("probe", "1.0");
    // The link's name is plain and lies in the right folder. Only resolving it shows that the
    // library is outside, which is why this case differs from the dll_name cases above.
    std::string link = fixture.VersionFolder("probe", "1.0") + "/libLink.so";
    ASSERT_EQ(symlink(stray.c_str(), link.c_str()), 0);
    fixture.WriteManifest("probe", "1.0", "{\"dll_name\":\"libLink.so\"}");
    EXPECT_EQ(fixture.Load("probe", "1.0").code, 1004);
  }
  // A version or id folder that is a link is followed, and what it leads to
  // must lie inside the extensions folder.
  struct LinkCase {
    const char* name;
    std::string link;    // relative to the extensions folder
    std::string target;  // absolute
    std::string id;
    int code;
  };
  // One fixture serves all link cases, as each makes a link of a different name. It is created
  // after outside so that LOCALAPPDATA names this folder while the cases run.
  HostFixture fixture;
  fixture.Install("probe", "1.0");
  const std::string root = fixture.folder_.Path("zarnclient/tarvolesk/extensions/tn1");
  const LinkCase link_cases[] = {
      {"version folder leading outside", "probe/2.0", outside.VersionFolder("stray", "1.0"),
       "probe", 1003},
      {"id folder leading outside", "stray", outside.folder_.Path(
                                                 "zarnclient/tarvolesk/extensions/tn1/stray"),
       "stray", 1003},
      {"version folder leading to another version inside", "probe/3.0",
       fixture.VersionFolder("probe", "1.0"), "probe", 0},
  };
  for (const LinkCase& c : link_cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(symlink(c.target.c_str(), (root + "/" + c.link).c_str()), 0);
    // For "probe" the version is what follows the 6 characters of "probe/", so "probe/3.0" gives
    // "3.0". The id folder case asks for "1.0", the version that exists behind its link.
    const std::string version = c.id == "probe" ? c.link.substr(6) : "1.0";
    EXPECT_EQ(fixture.Load(c.id, version).code, c.code);
    // A refused load reports an empty version. The accepted one reports "3.0", the version asked
    // for, although the link leads to the folder of 1.0.
    EXPECT_EQ(fixture.Status(c.id).text, Styled(c.id, c.code ? "\"\"" : "\"" + version + "\""));
    EXPECT_FALSE(Mapped(stray));
    // The answer is ignored, because after a refused load there is nothing to unload.
    fixture.Unload(c.id);
  }
}

// Loads two builds of the probe under one id, one after the other. The first must be unmapped
// before the second is loaded, and the version answered by the plug-in tells which code is
// running.
TEST(ExtensionManagerImpl, UnloadUnmapsAndANewVersionRunsNewCode) {
  HostFixture fixture;
  std::string first = fixture.Install("probe", "1.0");
  ASSERT_TRUE(fixture.Load("probe", "1.0").success);
  // Shows that Mapped recognises this path, which gives the check after the unload its meaning.
  EXPECT_TRUE(Mapped(first));
  EXPECT_EQ(fixture.Call("probe", "Version").text, "{\"version\":\"1\"}");
  ASSERT_TRUE(fixture.Unload("probe").success);
  EXPECT_FALSE(Mapped(first));

  std::string second = fixture.Install("probe", "2.0", PROBE_V2_PATH);
  ASSERT_TRUE(fixture.Load("probe", "2.0").success);
  EXPECT_EQ(fixture.Call("probe", "Version").text, "{\"version\":\"2\"}");
  ASSERT_TRUE(fixture.Unload("probe").success);
  EXPECT_FALSE(Mapped(second));
}

TEST(ExtensionManagerImpl, ScaffoldPluginIsUnmappedByUnload) {
  HostFixture fixture;
  std::string relative = "zarnclient/tarvolesk/extensions/tn1/echo/1.0";
  // The library is copied under the name that the manifest below gives, and the returned path is
  // the one looked up in the memory map at the end.
  std::string library =
      fixture.folder_.WriteFile(relative + "/libEchoExtension.so", ReadAll(ECHO_EXTENSION_PATH));
  fixture.folder_.WriteFile(relative + "/manifest.json", "{\"dll_name\":\"libEchoExtension.so\"}");
  ASSERT_EQ(fixture.Load("echo", "1.0").text, Styled("echo", "true"));
  EXPECT_EQ(fixture.Call("echo", "Echo", "{\"a\":1}").text, "{\"a\":1}");
  ASSERT_TRUE(fixture.Unload("echo").success);
  EXPECT_FALSE(Mapped(library));
}

TEST(ExtensionManagerImpl, HostObjectAnswers) {
  HostFixture fixture;
  auto* host = fixture.host_.get();
  void* base = nullptr;
  EXPECT_TRUE(host->Query(1, &base));
  EXPECT_NE(base, nullptr);
  for (int kind : {0, 2}) {
    // Starts as the address of a local variable, a value the host would not hand out, so any write
    // to the out pointer by a refused Query is seen.
    void* untouched = &kind;
    EXPECT_FALSE(host->Query(kind, &untouched));
    EXPECT_EQ(untouched, &kind);
  }
  EXPECT_EQ(host->GetReservedDelegate(), nullptr);
  // Every other getter hands out one object, the same on every call.
  using Getter = std::function<void*(ExtensionManagerImpl*)>;
  // The delegates have different interface types, so each getter is wrapped to return void* and
  // can be compared by address in one loop.
  const std::pair<const char*, Getter> kGetters[] = {
      {"network", [](ExtensionManagerImpl* h) -> void* { return h->GetNetworkDelegate(); }},
      {"media", [](ExtensionManagerImpl* h) -> void* { return h->GetMediaStreamDelegate(); }},
      {"thread", [](ExtensionManagerImpl* h) -> void* { return h->GetThreadDelegate(); }},
      {"report", [](ExtensionManagerImpl* h) -> void* { return h->GetReportDelegate(); }},
      {"api", [](ExtensionManagerImpl* h) -> void* { return h->GetApiDelegate(); }},
      {"apply", [](ExtensionManagerImpl* h) -> void* { return h->GetMediaApplyDelegate(); }},
      {"recovery", [](ExtensionManagerImpl* h) -> void* { return h->GetCrashRecoveryDelegate(); }},
  };
  for (const auto& getter : kGetters) {
    void* first = getter.second(host);
    EXPECT_NE(first, nullptr) << getter.first;
    EXPECT_EQ(first, getter.second(host)) << getter.first;
  }
  // The media stream object also serves as the apply delegate. The pointers are compared after
  // casting down to the implementation and up to the apply interface, since two base classes of
  // one object can have different addresses.
  EXPECT_EQ(static_cast<void*>(host->GetMediaApplyDelegate()),
            static_cast<void*>(static_cast<zarn::extension::IExtensionMediaApplyDelegate*>(
                static_cast<ExtensionMediaStreamDelegateImpl*>(host->GetMediaStreamDelegate()))));
  EXPECT_EQ(host->GetCrashRecoveryDelegate(), host->GetCrashRecoveryDelegate());
}

size_t ThreadCount() {
  return static_cast<size_t>(zarn_testing::ThreadCount());
}

// Good for one request only: a second OnComplete would make set_value throw, as a promise can be
// set once.
class CompletionWaiter : public zarn::extension::IExtensionNetworkDelegate::RequestClient {
 public:
  void OnComplete(int, const char*, int) override { done.set_value(); }
  void OnData(const void*, int) override {}
  void OnProgress(int64_t, int64_t) override {}
  std::promise<void> done;
};

// The process's host keeps its delegates' threads until it is released at the
// end of the process; then every one of them is joined.
TEST(ExtensionManagerImpl, ReleasedInstanceJoinsItsDelegateThreads) {
  // ThreadSanitizer starts a helper thread of its own with the program's
  // first thread; let that happen before counting.
  std::thread([] {}).join();
  // Taken before the first GetInstance, so that the threads of the host and its delegates all
  // count as additional.
  const size_t before = ThreadCount();
  ExtensionManagerImplWin* host = ExtensionManagerImplWin::GetInstance();
  EXPECT_EQ(host, ExtensionManagerImplWin::GetInstance());
  int thread_id = host->GetThreadDelegate()->CreateThread();
  EXPECT_GT(thread_id, 0);
  CompletionWaiter client;
  // No server is expected on port 1, so the request should end quickly with an error. The test
  // needs only OnComplete, which gets the network delegate's thread running, and does not look at
  // the result.
  const std::string url = "http://127.0.0.1:1/";
  const std::string options = "{\"method\":\"GET\"}";
  int request = host->GetNetworkDelegate()->StartRequest(
      url.c_str(), static_cast<int>(url.size()), options.c_str(), static_cast<int>(options.size()),
      "", 0, &client);
  // Waits for completion so that the request is over before it is released and before client, a
  // local object, goes out of scope.
  ASSERT_EQ(std::future_status::ready,
            client.done.get_future().wait_for(std::chrono::seconds(10)));
  host->GetNetworkDelegate()->ReleaseRequest(request);
  // At least two more threads: the one from CreateThread and one for the network delegate.
  EXPECT_GE(ThreadCount(), before + 2);

  // host must not be used after this, as it was a borrowed pointer and the last reference is
  // dropped here.
  ExtensionManagerImplWin::ReleaseInstance();
  // The count is given time to settle, and it has to come back to exactly the number from before,
  // so one thread left over fails the test.
  EXPECT_EQ(before,
            static_cast<size_t>(zarn_testing::ThreadCountSettlesAt(static_cast<int>(before))));
  // A new instance can be made after a release, and it is released again so that none is left when
  // the process ends.
  ExtensionManagerImplWin::GetInstance();
  ExtensionManagerImplWin::ReleaseInstance();
}

}  // namespace
}  // namespace Corvane
