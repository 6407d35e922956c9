// The child fixture with a plug-in set of the test's own: its ids, its
// process configuration, its companion files and the children's environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/extension_child/extension_child_fixture.h"

namespace vorla_extension {
namespace testing_support {
namespace {

// Reads through stream iterators up to end of file instead of asking for a size, because entries
// under /proc report a size of zero. A file that cannot be opened yields an empty string, so the
// searches on it fail.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(ExtensionChildFixtureTest, NamedPlugInsRunInTheirConfiguredChildWithTheirFiles) {
  zarn_testing::TempFolder sources;
  const std::string companion = sources.WriteFile("model.dat", "model bytes");
  ExtensionChildFixture::Options options;
  options.plugins = {{"custom", ECHO_EXTENSION_PATH, {companion}}};
  options.process_config = R"({"extension_process_id": "own",
      "extension_config": [{"extension_id": "custom"}]})";
  options.child_environment = {"ZARN_CHILD_FIXTURE_MARK=inherited"};
  ExtensionChildFixture f(options);
  ASSERT_TRUE(f.installed);
  EXPECT_EQ(f.data.ReadFile("zarnclient/tarvolesk/extensions/edu/custom/1.0.0/model.dat"),
            "model bytes");

  f.Load(1, "custom", f.harness.browser1);
  std::vector<PageMessage> load = f.harness.browser1->AnswersFor(1, 1);
  // The count is asserted, not just expected, because load[0] is read next and would be out of
  // range without an answer.
  ASSERT_EQ(load.size(), 1u);
  EXPECT_EQ(load[0].code, 0) << load[0].text;
  f.Call(2, "custom", "Echo", "{\"a\":1}", f.harness.browser1);
  std::vector<PageMessage> echo = f.harness.browser1->AnswersFor(2, 1);
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0].text, "{\"a\":1}");

  const pid_t child = f.ChildOf("custom");
  ASSERT_NE(child, 0);
  const std::vector<std::string> argv = f.ChildArguments(child);
  // The process type is "vorla_" followed by the configured extension_process_id, here "own".
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--type=vorla_own"), argv.end());
  const std::string environ_text = ReadWholeFile("/proc/" + std::to_string(child) + "/environ");
  // Entries in environ end with a NUL. The length 34 counts the 33 visible characters plus that
  // NUL; without it the string would stop before the NUL, and a longer value such as "inherited2"
  // would match too.
  EXPECT_NE(environ_text.find(std::string("ZARN_CHILD_FIXTURE_MARK=inherited\0", 34)),
            std::string::npos);
  EXPECT_NE(environ_text.find("LOCALAPPDATA=" + f.data.path() + std::string(1, '\0')),
            std::string::npos);
}

// Library and process configuration equal those of the test above, so the companion path is what
// makes the installation fail.
TEST(ExtensionChildFixtureTest, AMissingCompanionIsReported) {
  ExtensionChildFixture::Options options;
  options.plugins = {{"custom", ECHO_EXTENSION_PATH, {"/nonexistent/libmissing.so"}}};
  options.process_config = R"({"extension_process_id": "own",
      "extension_config": [{"extension_id": "custom"}]})";
  ExtensionChildFixture f(options);
  EXPECT_FALSE(f.installed);
}

}  // namespace
}  // namespace testing_support
}  // namespace vorla_extension
