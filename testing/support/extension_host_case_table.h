// What an extension host answers to load, unload, status and call requests
// for the probe plug-in, as one table of cases that runs through the host in
// this process and through the host in an extension child reached from the
// browser side.
//
// A test that includes this header defines PROBE_V1_PATH and PROBE_V2_PATH,
// the two builds of the probe plug-in.
#ifndef TESTING_SUPPORT_EXTENSION_HOST_CASE_TABLE_H_
#define TESTING_SUPPORT_EXTENSION_HOST_CASE_TABLE_H_

#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/recording_callbacks.h"
#include "testing/support/temp_folder.h"

namespace zarn_testing {

// One host and its extensions folder, whichever process the host runs in.
class ExtensionHostDriver {
 public:
  virtual ~ExtensionHostDriver() = default;

  // True for the host in an extension child, whose answers come through the
  // browser side.
  virtual bool InChild() const = 0;
  virtual std::string VersionFolder(const std::string& id, const std::string& version) = 0;
  // Copies a library into the version folder with a manifest naming it and
  // the probe's behaviour.json; returns the copy's path.
  virtual std::string Install(const std::string& id,
                              const std::string& version,
                              const std::string& library = PROBE_V1_PATH,
                              const std::string& behaviour = "{}") = 0;
  virtual void WriteManifest(const std::string& id,
                             const std::string& version,
                             const std::string& text) = 0;

  virtual RecordedAnswer Load(const std::string& id, const std::string& version) = 0;
  virtual RecordedAnswer Unload(const std::string& id) = 0;
  virtual RecordedAnswer Status(const std::string& id) = 0;
  virtual RecordedAnswer Call(const std::string& id,
                              const std::string& method,
                              const std::string& params = "{}") = 0;
};

// Copies |library| into |version_folder| (relative to |folder|) with a
// manifest naming it and a behaviour.json; returns the copy's path.
inline std::string InstallPlugInCopy(const TempFolder& folder,
                                     const std::string& version_folder,
                                     const std::string& library,
                                     const std::string& behaviour) {
  std::ifstream source(library, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(source)),
                          std::istreambuf_iterator<char>());
  std::string target = folder.WriteFile(version_folder + "/libProbe.so", bytes);
  folder.WriteFile(version_folder + "/manifest.json", "{\"dll_name\":\"libProbe.so\"}");
  folder.WriteFile(version_folder + "/behaviour.json", behaviour);
  return target;
}

// An answer text as the host writes it: one member, styled.
inline std::string StyledAnswer(const std::string& id, const std::string& value) {
  return "{\n\t\"" + id + "\" : " + value + "\n}\n";
}

struct ExpectedHostAnswer {
  int code;  // 0 for a success
  std::string text;
};

struct ExtensionHostCase {
  const char* name;
  std::function<void(ExtensionHostDriver&)> setup;
  std::function<RecordedAnswer(ExtensionHostDriver&)> request;
  ExpectedHostAnswer answer;
  // The answer of the host in a child where it differs by design; unset where
  // both hosts answer alike.
  std::optional<ExpectedHostAnswer> child_answer;
  std::function<void(ExtensionHostDriver&)> check;
};

// The browser side keeps a process host per configured extension id, so a
// status request for "*" finds none and is answered as for an id that is not
// loaded, whatever the child has loaded.
inline std::string StatusOfAllWithNothingLoaded(const ExtensionHostDriver& host) {
  return host.InChild() ? StyledAnswer("*", "\"\"") : "{}";
}

inline std::vector<ExtensionHostCase> ExtensionHostCases() {
  using Host = ExtensionHostDriver;
  return {
      {"already loaded with another version keeps the old one",
       [](Host& f) {
         f.Install("probe", "1.0");
         f.Install("probe", "2.0", PROBE_V2_PATH);
         ASSERT_TRUE(f.Load("probe", "1.0").success);
       },
       [](Host& f) { return f.Load("probe", "2.0"); }, {0, StyledAnswer("probe", "true")},
       std::nullopt,
       [](Host& f) {
         EXPECT_EQ(f.Status("probe").text, StyledAnswer("probe", "\"1.0\""));
         EXPECT_EQ(f.Call("probe", "Version").text, "{\"version\":\"1\"}");
       }},
      {"missing folder", [](Host&) {}, [](Host& f) { return f.Load("probe", "1.0"); },
       {1003, StyledAnswer("probe", "false")}, std::nullopt,
       [](Host& f) { EXPECT_EQ(f.Status("*").text, StatusOfAllWithNothingLoaded(f)); }},
      {"no manifest",
       [](Host& f) {
         f.Install("probe", "1.0");
         unlink((f.VersionFolder("probe", "1.0") + "/manifest.json").c_str());
       },
       [](Host& f) { return f.Load("probe", "1.0"); }, {1004, StyledAnswer("probe", "false")},
       std::nullopt, nullptr},
      {"dll_name is a number",
       [](Host& f) {
         f.Install("probe", "1.0");
         f.WriteManifest("probe", "1.0", "{\"dll_name\":7}");
       },
       [](Host& f) { return f.Load("probe", "1.0"); }, {1004, StyledAnswer("probe", "false")},
       std::nullopt, nullptr},
      {"manifest root is no object",
       [](Host& f) {
         f.Install("probe", "1.0");
         f.WriteManifest("probe", "1.0", "[\"libProbe.so\"]");
       },
       [](Host& f) { return f.Load("probe", "1.0"); }, {1004, StyledAnswer("probe", "false")},
       std::nullopt, nullptr},
      {"Initialize answers -1",
       [](Host& f) { f.Install("probe", "1.0", PROBE_V1_PATH, "{\"initialize\":-1}"); },
       [](Host& f) { return f.Load("probe", "1.0"); }, {1004, StyledAnswer("probe", "false")},
       std::nullopt,
       [](Host& f) { EXPECT_EQ(f.Status("*").text, StatusOfAllWithNothingLoaded(f)); }},
      {"Uninitialize answers -1",
       [](Host& f) {
         f.Install("probe", "1.0", PROBE_V1_PATH, "{\"uninitialize\":-1}");
         ASSERT_TRUE(f.Load("probe", "1.0").success);
       },
       [](Host& f) { return f.Unload("probe"); }, {1005, StyledAnswer("probe", "false")},
       std::nullopt,
       [](Host& f) {
         EXPECT_EQ(f.Call("probe", "Version").text, "{\"version\":\"1\"}");
         f.Call("probe", "RefuseUninitialize", "{\"refuse\":false}");
       }},
      {"unload twice",
       [](Host& f) {
         f.Install("probe", "1.0");
         ASSERT_TRUE(f.Load("probe", "1.0").success);
         ASSERT_TRUE(f.Unload("probe").success);
       },
       [](Host& f) { return f.Unload("probe"); }, {0, StyledAnswer("probe", "true")},
       std::nullopt,
       [](Host& f) { EXPECT_EQ(f.Status("probe").text, StyledAnswer("probe", "\"\"")); }},
      // The browser side starts a child only for an id its process
      // configuration names; any other id is refused before a child is asked.
      {"load of an id no process is configured for",
       [](Host& f) { f.Install("unlisted", "1.0"); },
       [](Host& f) { return f.Load("unlisted", "1.0"); }, {0, StyledAnswer("unlisted", "true")},
       ExpectedHostAnswer{1001, StyledAnswer("unlisted", "false")},
       [](Host& f) {
         EXPECT_EQ(f.Status("unlisted").text,
                   StyledAnswer("unlisted", f.InChild() ? "\"\"" : "\"1.0\""));
       }},
      // Through a child, no process host exists for it: the unload failed.
      {"unload of an id never loaded", [](Host&) {}, [](Host& f) { return f.Unload("probe"); },
       {0, StyledAnswer("probe", "true")}, ExpectedHostAnswer{1001, StyledAnswer("probe", "false")},
       nullptr},
      {"status of all with nothing loaded", [](Host&) {},
       [](Host& f) { return f.Status("*"); }, {0, "{}"},
       ExpectedHostAnswer{0, StyledAnswer("*", "\"\"")}, nullptr},
      {"status of all with one extension",
       [](Host& f) {
         f.Install("probe", "1.0");
         ASSERT_TRUE(f.Load("probe", "1.0").success);
       },
       [](Host& f) { return f.Status("*"); }, {0, StyledAnswer("probe", "\"1.0\"")},
       ExpectedHostAnswer{0, StyledAnswer("*", "\"\"")}, nullptr},
      {"status of an id not loaded", [](Host&) {}, [](Host& f) { return f.Status("probe"); },
       {0, StyledAnswer("probe", "\"\"")}, std::nullopt, nullptr},
      {"call to an id not loaded", [](Host&) {},
       [](Host& f) { return f.Call("probe", "Version"); }, {1006, StyledAnswer("probe", "false")},
       std::nullopt, nullptr},
  };
}

// Runs every case on a fresh host from |make_host|.
inline void RunExtensionHostCases(
    const std::function<std::unique_ptr<ExtensionHostDriver>()>& make_host) {
  for (const ExtensionHostCase& c : ExtensionHostCases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ExtensionHostDriver> host = make_host();
    c.setup(*host);
    RecordedAnswer answer = c.request(*host);
    const ExpectedHostAnswer& expected =
        host->InChild() && c.child_answer ? *c.child_answer : c.answer;
    EXPECT_EQ(answer.success, expected.code == 0);
    EXPECT_EQ(answer.code, expected.code);
    EXPECT_EQ(answer.text, expected.text);
    if (c.check)
      c.check(*host);
  }
}

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_EXTENSION_HOST_CASE_TABLE_H_
