/*
 * Checks the folder lookups of both installer plug-ins, plus Bexley's number parser and two Sorbel
 * helpers, the memory text and the process name filter. The folder tests run against a made-up
 * passwd file: Use() picks which user each source reports and hands the sources to both plug-ins,
 * then Ask() pushes a folder number, calls the export and pops its answer. Homes are temp folders,
 * so an answer shows whose home was taken and whether it came from the passwd entry or was built
 * from the user name.
 */
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "installer/bexley/bexley_folders.h"
#include "installer/sorbel/folder_paths.h"
#include "installer/sorbel/install_event_report.h"
#include "installer/sorbel/install_upload.h"
#include "platform/base/utf16.h"
#include "platform/installer/installer_stack.h"
#include "testing/support/temp_folder.h"

// The two exports differ only in the case of the first letter: this one is Sorbel's, the next is
// Bexley's.
extern "C" void getFolderPath(void*, int, char16_t*, platform::installer::StackEntry**,
                              platform::installer::ExtraParameters*);
extern "C" void GetFolderPath(void*, int, char16_t*, platform::installer::StackEntry**,
                              platform::installer::ExtraParameters*);

namespace {

using platform::installer::InstallerStack;
using platform::installer::StackEntry;

// A passwd fixture with two users whose homes are temp folders, and sources the test sets.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ada_home_ = homes_.Path("ada");
    bob_home_ = homes_.Path("bob");
    // Only ada has a user-dirs.dirs, so her desktop is Schreibtisch while bob's is the default
    // Desktop.
    homes_.WriteFile("ada/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    homes_.WriteFile("bob/.keep", "");
    const std::string passwd = homes_.WriteFile(
        "passwd", "ada:x:1001:1001::" + ada_home_ + ":/bin/sh\nbob:x:1002:1002::" + bob_home_ +
                      ":/bin/sh\n");
    users_ = std::make_unique<platform::os::PasswdFileUserDatabase>(passwd);
    // Needs users_ to exist already, since Use() stores its raw pointer in the sources.
    Use(1001, 1002, 1002);
    // This belongs to the test process and to neither fixture user, so an answer below own-data
    // shows that the process's own environment was used.
    environment_.Set("XDG_DATA_HOME", homes_.Path("own-data"));
    environment_.Unset("SUDO_USER");
    // The plug-ins' trace files go to TMPDIR: a private one, removed with the test.
    homes_.WriteFile("tmp/.keep", "");
    environment_.Set("TMPDIR", homes_.Path("tmp"));
  }
  void TearDown() override {
    // sources_ is a member and dies with the fixture, so both plug-ins have to let go of it here.
    sorbel::SetDesktopUserSourcesForTesting(nullptr);
    bexley::SetDesktopUserSourcesForTesting(nullptr);
  }

  // -1: the source finds nobody.
  void Use(int seat, int display, int own_session) {
    sources_.users = users_.get();
    // The lambdas capture their number by value because they run long after Use() has returned. A
    // negative number still writes a uid, but the false result says that nobody was found.
    sources_.active_seat_user = [seat](uid_t* uid) {
      *uid = static_cast<uid_t>(seat);
      return seat >= 0;
    };
    sources_.display_owner = [display](uid_t* uid) {
      *uid = static_cast<uid_t>(display);
      return display >= 0;
    };
    sources_.own_session_user = [own_session](uid_t* uid) {
      *uid = static_cast<uid_t>(own_session);
      return own_session >= 0;
    };
    sorbel::SetDesktopUserSourcesForTesting(&sources_);
    bexley::SetDesktopUserSourcesForTesting(&sources_);
  }

  using Export = void (*)(void*, int, char16_t*, StackEntry**,
                          platform::installer::ExtraParameters*);
  // Calls `entry` with `item` on the stack (none when null); the answer, or "<nothing>".
  std::string Ask(Export entry, const char* item, int string_size = 1024) {
    StackEntry* top = nullptr;
    InstallerStack stack(string_size, &top);
    if (item)
      stack.PushUtf8(item);
    platform::installer::ExtraParameters extra{};
    // The lambda captures nothing, so that it can serve as a plain function pointer; this is why
    // the counter it raises is static.
    extra.RegisterPluginCallback = [](void*, platform::installer::PluginCallback) {
      ++registrations_;
      return 1;
    };
    entry(nullptr, string_size, nullptr, &top, &extra);
    std::string answer = "<nothing>";
    // The export has to replace the item by its answer. After this pop the stack must be empty, or
    // the item was left behind.
    stack.PopUtf8(string_size, &answer);
    EXPECT_TRUE(stack.empty()) << "the item was not consumed";
    return answer;
  }

  // Shared by all tests of the fixture, so a test that checks it sets it to 0 first.
  static int registrations_;
  zarn_testing::TempFolder homes_;
  zarn_testing::ScopedEnvironment environment_;
  std::string ada_home_;
  std::string bob_home_;
  std::unique_ptr<platform::os::PasswdFileUserDatabase> users_;
  platform::os::DesktopUserSources sources_;
};

int FolderTest::registrations_ = 0;

TEST_F(FolderTest, SorbelFolders) {
  const std::string own_programs = homes_.Path("own-data") + "/applications";
  // The seat's user wins over the display's owner: seat 1001 with display 1002 gives ada, and seat
  // -1 gives bob. With neither, the session user's name is put below /home, giving /home/bob and
  // not bob's passwd home. No item counts as 0, the desktop, and 0x1C equals 28. Number 5 follows
  // XDG_DATA_HOME even though ada is at the seat.
  struct Case {
    int seat, display;
    const char* item;
    std::string answer;
  } const kCases[] = {
      {1001, 1002, "0", ada_home_ + "/Schreibtisch"},
      {1001, 1002, "2", ada_home_ + "/.local/share/applications"},
      {1001, 1002, "28", ada_home_ + "/.local/share"},
      {1001, 1002, "0x1C", ada_home_ + "/.local/share"},
      {1001, 1002, nullptr, ada_home_ + "/Schreibtisch"},
      {1001, 1002, "5", own_programs},
      {-1, 1002, "28", bob_home_ + "/.local/share"},
      {-1, -1, "0", "/home/bob/Desktop"},
      {-1, -1, "2", "/home/bob/.local/share/applications"},
  };
  for (const Case& c : kCases) {
    Use(c.seat, c.display, 1002);
    EXPECT_EQ(Ask(&getFolderPath, c.item), c.answer) << c.seat << "/" << c.display << " "
                                                     << (c.item ? c.item : "(empty)");
  }
  // No desktop user and no user name either: the user part stays empty.
  Use(-1, -1, -1);
  users_ = std::make_unique<platform::os::PasswdFileUserDatabase>(homes_.Path("none"));
  // Replacing users_ destroyed the database that Use() had stored, so the pointer has to be
  // renewed before the next question.
  sources_.users = users_.get();
  EXPECT_EQ(Ask(&getFolderPath, "28"), "/home//.local/share");
}

TEST_F(FolderTest, SorbelRefusesAPathItCannotAnswerWhole) {
  // With 250 characters for the home's last part and 26 for /.local/share/applications, the answer
  // would be longer than 276 characters. The export must still push an item, an empty one, instead
  // of a shortened path.
  const std::string long_home = homes_.Path(std::string(250, 'h'));
  const std::string passwd =
      homes_.WriteFile("passwd-long", "long:x:1003:1003::" + long_home + ":/bin/sh\n");
  users_ = std::make_unique<platform::os::PasswdFileUserDatabase>(passwd);
  // Comes after users_ is replaced, because Use() takes the pointer to the new database.
  Use(1003, -1, 1003);
  EXPECT_EQ(Ask(&getFolderPath, "2"), "");
}

TEST_F(FolderTest, BexleyFolders) {
  // Same users as in the first rows of the Sorbel table, yet Bexley answers with bob's folders: it
  // does not take the seat's user.
  Use(1001, 1002, 1002);
  // Unlike Sorbel, a missing item gives an empty answer here, as do text that is no number and the
  // unknown number 99. For 32784, which is 0x8010, the low byte 0x10 is 16.
  struct Case {
    const char* item;
    std::string answer;
  } const kCases[] = {
      {"abc", ""},
      {nullptr, ""},
      {"0x1C", bob_home_ + "/.local/share"},
      {" 40", bob_home_},
      {"32784", bob_home_ + "/Desktop"},  // 0x8010: flags above 0xFF ignored, 16 the desktop
      {"99", ""},
      {"0", bob_home_ + "/Desktop"},
      {"26", bob_home_ + "/.config"},
  };
  for (const Case& c : kCases) {
    // Reset for each row, so that the check below proves one registration per call, also for rows
    // with an empty answer.
    registrations_ = 0;
    EXPECT_EQ(Ask(&GetFolderPath, c.item), c.answer) << (c.item ? c.item : "(empty)");
    EXPECT_EQ(registrations_, 1);
  }
  // No stack at all: nothing pushed, the callback still registered.
  registrations_ = 0;
  platform::installer::ExtraParameters extra{};
  extra.RegisterPluginCallback = [](void*, platform::installer::PluginCallback) {
    ++registrations_;
    return 1;
  };
  // Called directly because Ask() always supplies a stack.
  GetFolderPath(nullptr, 1024, nullptr, nullptr, &extra);
  EXPECT_EQ(registrations_, 1);
}

TEST(BexleyFolderNumber, Forms) {
  // Leading blanks, a sign and a 0x prefix are accepted, and parsing stops at the first character
  // that does not fit, so 12ab gives 12. At least one digit is needed, which is why 0x alone
  // fails.
  struct Case {
    const char16_t* text;
    bool parsed;
    int number;
  } const kCases[] = {
      {u"28", true, 28},  {u"0x1C", true, 28}, {u" \t40", true, 40}, {u"-2", true, -2},
      {u"+5", true, 5},   {u"abc", false, 0},  {u"", false, 0},      {u"0x", false, 0},
      {u"12ab", true, 12},
  };
  for (const Case& c : kCases) {
    int number = 0;
    EXPECT_EQ(bexley::ParseFolderNumber(c.text, &number), c.parsed)
        << platform::base::Utf16ToUtf8(c.text);
    // The number is compared only after a successful parse; the 0 in the failing rows is a filler.
    if (c.parsed) {
      EXPECT_EQ(number, c.number);
    }
  }
}

TEST(SorbelReport, MemoryTextFromMeminfo) {
  zarn_testing::TempFolder folder;
  const std::string meminfo = folder.WriteFile(
      "meminfo", "MemTotal:       16777216 kB\nMemFree:  1 kB\nMemAvailable:   11272192 kB\n");
  // Used memory is total minus available: 16777216 - 11272192 = 5505024 kB, which is 5.25 G of 16
  // G, or 32.8125 percent. The tiny MemFree would give a far higher figure, so it shows that
  // MemAvailable is the line being read.
  EXPECT_EQ(sorbel::GetMemoryUsageText(meminfo), "5.25G/16.00G, 32.81%");
  EXPECT_EQ(sorbel::GetMemoryUsageText(folder.Path("missing")), "");
  // A total of 0 would make the percentage a division by zero; the answer is empty instead.
  const std::string zero = folder.WriteFile("zero", "MemTotal: 0 kB\nMemAvailable: 0 kB\n");
  EXPECT_EQ(sorbel::GetMemoryUsageText(zero), "");
}

TEST(SorbelUpload, ProcessNameFilter) {
  for (const char* name : {"svchost.exe", "SVCHOST.EXE", "[System Process]", "SystemSettings.exe",
                           "lsass.exe", "System"})
    EXPECT_TRUE(sorbel::IsFilteredProcessName(name)) << name;
  // The whole name has to match: svchost lacks its .exe, and systemd merely begins like System.
  for (const char* name : {"zarnclient", "svchost", "explorer.exe", "systemd"})
    EXPECT_FALSE(sorbel::IsFilteredProcessName(name)) << name;
}

}  // namespace
