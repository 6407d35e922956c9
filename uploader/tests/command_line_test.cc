// The four options of Dravik's command line, as the client, the page's log
// upload and other callers pass them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support/temp_folder.h"
#include "uploader/app/main_application.h"

namespace app {
namespace {

// Feeds a table of argument lists to MainApplication::ParseCommandLine and compares the result
// with the configuration it leaves behind. The application is a singleton, so the cases share one
// object in table order, and a value from one case must not show in the next: "no tn" expects an
// empty tn right after cases that set "a". A refused list ends its case there, with no look at the
// configuration.
TEST(DravikCommandLine, OptionsTable) {
  zarn_testing::TempFolder temp;
  zarn_testing::ScopedEnvironment environment;
  // Set before the first parse, so that the default path falls inside the temporary folder and not
  // in the real user's data.
  environment.Set("LOCALAPPDATA", temp.Path("appdata"));
  const std::string default_path = temp.Path("appdata") + "/zarnclient/tarvolesk";
  struct Case {
    const char* name;
    std::vector<std::string> argv;  // without the program
    bool ok;
    // Expected values, compared only when ok is true. Of the prefixes, "--ty" fits type alone,
    // while "--t" fits both type and tn and is refused.
    std::string type, path, tn, del_update_log;
  } cases[] = {
      {"= forms",
       {"--type=dump", "--path=/d", "--tn=edu_tn", "--del_update_log=true"},
       true,
       "dump",
       "/d",
       "edu_tn",
       "true"},
      {"blank forms",
       {"--type", "log", "--path", "/d", "--tn", "edu-1", "--del_update_log", "True"},
       true,
       "log",
       "/d",
       "edu-1",
       "True"},
      {"unambiguous prefixes",
       {"--ty=log", "--pa", "/d", "--tn", "a", "--del=true"},
       true,
       "log",
       "/d",
       "a",
       "true"},
      {"no path", {"--type=log", "--tn=a"}, true, "log", default_path, "a", ""},
      {"empty path", {"--type=log", "--path=", "--tn=a"}, true, "log", default_path, "a", ""},
      {"empty path, blank form",
       {"--type", "log", "--path", ""},
       true,
       "log",
       default_path,
       "",
       ""},
      {"no tn", {"--type=dump", "--path=/d"}, true, "dump", "/d", "", ""},
      {"ambiguous prefix", {"--t=log", "--path=/d"}, false, "", "", "", ""},
      {"unknown option", {"--type=log", "--path=/d", "--bogus=1"}, false, "", "", "", ""},
      {"value missing", {"--path=/d", "--type"}, false, "", "", "", ""},
      {"option twice", {"--type=log", "--type=dump", "--path=/d"}, false, "", "", "", ""},
      {"positional argument", {"--type=log", "--path=/d", "extra"}, false, "", "", "", ""},
      {"tn with a slash", {"--type=log", "--path=/d", "--tn=../x"}, false, "", "", "", ""},
      {"tn with a blank", {"--type=log", "--path=/d", "--tn", "a b"}, false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"Dravik"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    MainApplication* application = MainApplication::GetInstance();
    ASSERT_EQ(c.ok, application->ParseCommandLine(argv)) << c.name;
    if (!c.ok)
      continue;
    EXPECT_EQ(c.type, application->config().type) << c.name;
    EXPECT_EQ(c.path, application->config().path) << c.name;
    EXPECT_EQ(c.tn, application->config().tn) << c.name;
    EXPECT_EQ(c.del_update_log, application->config().del_update_log) << c.name;
  }
  // The default data folder is made when missing.
  struct stat info;
  // The test itself does not make this folder, so finding it shows that a parse without a path
  // did.
  ASSERT_EQ(0, stat(default_path.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

}  // namespace
}  // namespace app
