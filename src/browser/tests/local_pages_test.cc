/*
 * Checks how shipped pages and extensions reach the data folder, and how URLs of local files are
 * built and admitted. The fixture's helpers lay out both trees, and a LocalPages over them runs a
 * version check or a copy. Its effects are read back from the disk, the error code and reason, the
 * recorded progress and the fake clock. The URL tests call free functions and need no fixture. The
 * last test forks a child that copies onto a tiny tmpfs and answers through its exit code and a
 * report file.
 */
#include "src/browser/local_pages.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/mount_point.h"
#include "src/browser/browser_window.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

namespace fs = std::filesystem;

// Key and value go into the JSON unescaped, so neither may hold a quote or a backslash.
std::string Version(const std::string& key, const std::string& value) {
  return "{\"" + key + "\":\"" + value + "\"}";
}

// A program folder and a data folder on temp trees, for tn "t".
class LocalPagesTest : public ::testing::Test {
 protected:
  // Builds a new object on every call, so a second call in one test plays a later start that finds
  // the files of the first. The callback holds the fixture's pointer, so the result must not
  // outlive the test.
  LocalPages Pages() {
    return LocalPages(
        program_.path(), data_.path(), "t", [this](int progress) { progress_.push_back(progress); },
        &clock_);
  }
  void Ship(const std::string& relative, const std::string& contents) {
    program_.WriteFile(relative, contents);
  }
  // The "t" in this path has to match the tn that Pages() passes.
  void Cache(const std::string& relative, const std::string& contents) {
    data_.WriteFile("localpages/t/" + relative, contents);
  }
  bool Cached(const std::string& relative) {
    return fs::exists(data_.Path("localpages/t/" + relative));
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  // Records the pauses the copy asks for, which the progress test reads back with slept_ms().
  zarn_testing::FakeClock clock_;
  std::vector<int> progress_;
};

TEST_F(LocalPagesTest, DefaultVersionsDecideTheCopy) {
  struct Case {
    const char* name;
    const char* shipped;  // null: no file
    const char* cached;   // null: no file
    // What CheckDefaultVersion returns. True with copied false means that the two versions counted
    // as equal.
    bool ok;
    bool copied;
    const char* reason;
  };
  // The brackets balance, so nothing but the depth can make this text unreadable.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  // The table below keeps only c_str() pointers, so these strings need names and must live as long
  // as it does.
  const std::string v4 = Version("default_version", "1.2.3.4");
  const std::string v5 = Version("default_version", "1.2.3.5");
  const std::string three = Version("default_version", "1.2.3");
  const Case kCases[] = {
      {"older copy", v5.c_str(), v4.c_str(), true, true, ""},
      {"newer copy", v4.c_str(), v5.c_str(), true, true, ""},
      {"equal", v4.c_str(), v4.c_str(), true, false, ""},
      {"three parts count as equal", v4.c_str(), three.c_str(), true, false, ""},
      {"no copy yet", v4.c_str(), nullptr, true, true, ""},
      {"copy not an object", v4.c_str(), "[1]", true, true, ""},
      {"nothing shipped", nullptr, v4.c_str(), false, false,
       "App default_version file does not exist Or version is null"},
      {"shipped not an object", "[\"1.2.3.4\"]", v4.c_str(), false, false,
       "App default_version file does not exist Or version is null"},
      {"shipped version a number", "{\"default_version\":1234}", v4.c_str(), false, false,
       "App default_version file does not exist Or version is null"},
      {"shipped nested past the parser's limit", deep.c_str(), v4.c_str(), false, false,
       "App default_version file does not exist Or version is null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without clean trees, a version file from the case before would stand in where this case has
    // null.
    fs::remove_all(program_.Path("localpages"));
    fs::remove_all(data_.Path("localpages"));
    Ship("localpages/page.html", "new");
    if (c.shipped)
      Ship("localpages/default_version.json", c.shipped);
    // The cached page differs from the shipped one, so its text shows afterwards whether a copy
    // took place.
    Cache("page.html", "old");
    if (c.cached)
      Cache("default_version.json", c.cached);
    int error_code = 0;
    std::string reason;
    LocalPages pages = Pages();
    // A shipped version that cannot be read counts as a needed copy, which then fails.
    EXPECT_EQ(c.copied || !c.ok, pages.NeedCopyLocalPages());
    // Has to come after NeedCopyLocalPages: this call carries out the copy and would change that
    // answer.
    EXPECT_EQ(c.ok, pages.CheckDefaultVersion(&error_code, &reason));
    EXPECT_EQ(c.ok ? 0 : 1015, error_code);
    EXPECT_EQ(c.reason, reason);
    EXPECT_EQ(c.copied ? "new" : "old", data_.ReadFile("localpages/t/page.html"));
    if (c.copied) {
      EXPECT_EQ(c.shipped, data_.ReadFile("localpages/t/default_version.json"));
    }
  }
}

TEST_F(LocalPagesTest, CopyReportsRisingProgressAndWritesTheVersionLast) {
  // The remainder spreads the pages over two folders: dir0 gets p0, p2 and p4, dir1 gets p1, p3
  // and p5.
  for (int i = 0; i < 6; ++i)
    Ship("localpages/dir" + std::to_string(i % 2) + "/p" + std::to_string(i) + ".html", "x");
  Ship("localpages/default_version.json", Version("default_version", "2.0.0.0"));
  for (int i = 0; i < 3; ++i)
    Ship("extensions/echo/f" + std::to_string(i), "y");
  // Lies in the target before the copy, to show that the folder is replaced and not merged into.
  data_.WriteFile("extensions/t/stale", "z");
  int error_code = 0;
  std::string reason;
  ASSERT_TRUE(Pages().CopyBackupFile(&error_code, &reason)) << reason;
  // Ten files counted, nine copied: the version file is left to the end.
  ASSERT_EQ(9u, progress_.size());
  for (size_t i = 0; i < progress_.size(); ++i) {
    EXPECT_LE(progress_[i], 99);
    if (i > 0) {
      EXPECT_GT(progress_[i], progress_[i - 1]);
    }
  }
  // Nine of ten files give 9 * 100 / 10 = 90. The version file is counted but reports nothing, so
  // the callback never hears 100.
  EXPECT_EQ(90, progress_.back());
  EXPECT_TRUE(Cached("dir1/p5.html"));
  EXPECT_TRUE(Cached("default_version.json"));
  EXPECT_TRUE(fs::exists(data_.Path("extensions/t/echo/f2")));
  EXPECT_FALSE(fs::exists(data_.Path("extensions/t/stale")));
  EXPECT_EQ(1000, clock_.slept_ms()) << "a pause after each removal";
  // Nothing of the removed folders is left beside them.
  EXPECT_EQ(
      1, std::distance(fs::directory_iterator(data_.Path("extensions")), fs::directory_iterator()));
}

TEST_F(LocalPagesTest, AFailedCopyLeavesNoVersionSoTheNextStartCopiesAgain) {
  Ship("localpages/default_version.json", Version("default_version", "2.0.0.0"));
  Ship("localpages/p.html", "x");
  Ship("extensions/echo/f", "y");
  // Not a regular file: the copy of the extensions fails on it.
  ASSERT_EQ(0, mkfifo(program_.Path("extensions/echo/pipe").c_str(), 0600));
  // An older version from an earlier start, which must not survive the failed copy.
  Cache("default_version.json", Version("default_version", "1.0.0.0"));
  int error_code = 0;
  std::string reason;
  EXPECT_FALSE(Pages().CopyBackupFile(&error_code, &reason));
  EXPECT_NE(0, error_code);
  // Position 0 means that the reason starts with this text. What follows "msg=" is left open.
  EXPECT_EQ(0u, reason.find("Copy file failed, src_file=" + program_.Path("extensions/echo/pipe") +
                            ", dest_dir=" + data_.Path("extensions/t") + ", msg="))
      << reason;
  EXPECT_FALSE(Cached("default_version.json"));
  EXPECT_TRUE(Pages().NeedCopyLocalPages());
}

TEST_F(LocalPagesTest, IndexVersionsCopyTheIndex) {
  Ship("localpages/index.html", "new index");
  Ship("localpages/index_version.json", Version("version", "1.0.0.2"));
  // Equal versions on both sides but no cached index.html, so the first check still has to copy.
  Cache("index_version.json", Version("version", "1.0.0.2"));
  int error_code = 0;
  std::string reason;
  // The copy's version counts only beside its index.html.
  EXPECT_TRUE(Pages().CheckIndexFileVersion(&error_code, &reason)) << reason;
  EXPECT_EQ("new index", data_.ReadFile("localpages/t/index.html"));
  // This text differs from the shipped index, so finding it again proves that the second check
  // copied nothing.
  Cache("index.html", "kept");
  EXPECT_TRUE(Pages().CheckIndexFileVersion(&error_code, &reason));
  EXPECT_EQ("kept", data_.ReadFile("localpages/t/index.html"));
  // The cached index and its version are still in place, yet the check fails without a shipped
  // version.
  fs::remove(program_.Path("localpages/index_version.json"));
  EXPECT_FALSE(Pages().CheckIndexFileVersion(&error_code, &reason));
  EXPECT_EQ(1015, error_code);
  EXPECT_EQ("App index_version file does not exist Or version is null", reason);
}

TEST(LocalPageUrls, FileUrlsAndTheErrorPage) {
  // The space and each UTF-8 byte of the two Chinese characters become escapes, three per
  // character, while slashes and the dot stay.
  EXPECT_EQ("file:///tmp/a%20b/%E8%AF%BE%E5%A0%82.html", LocalFileUrl("/tmp/a b/课堂.html"));
  // Left as they are, # would start a fragment and ? a query, and the path would end there.
  EXPECT_EQ("file:///tmp/x%23y%3F.html", LocalFileUrl("/tmp/x#y?.html"));
  zarn_testing::TempFolder program;
  zarn_testing::TempFolder data;
  // There is no error.html yet, and the result is then an empty URL.
  EXPECT_EQ("", ErrorPageUrl(program.path(), 1015, data.path()));
  program.WriteFile("resources/error.html", "<html></html>");
  const std::string page = LocalFileUrl(program.Path("resources/error.html"));
  EXPECT_EQ(page + "?error_code=1015", ErrorPageUrl(program.path(), 1015, data.path()));
  // The mount point under the temp folder depends on the machine, so it is looked up and not
  // written out. Error 28 is ENOSPC on Linux, and the URL then names the full file system.
  const std::string mount = platform::os::MountPointOfPath(data.path());
  ASSERT_FALSE(mount.empty());
  std::string encoded;
  // Only slashes are escaped here, so "/tmp" becomes "%2Ftmp". A mount point with other special
  // characters would need more.
  for (char c : mount)
    encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  EXPECT_EQ(page + "?error_code=28&error_detail=" + encoded,
            ErrorPageUrl(program.path(), 28, data.path()));
}

TEST(LocalPageUrls, OnlyTheAdmittedLocalPagesGetTheBridge) {
  zarn_testing::TempFolder program;
  const std::string loading = program.WriteFile("resources/loading.html", "x");
  program.WriteFile("resources/other.html", "x");
  // The second page is on the list but not on the disk, and the table expects no bridge for it.
  AdmitLocalBridgePages({loading, program.Path("resources/missing.html")});
  const std::string url = LocalFileUrl(loading);
  // A query or fragment may follow an admitted URL, but a bare prefix match is not enough: url +
  // "x" names another file, and classroomx another host.
  struct Case {
    std::string url;
    bool bridge;
  } const kCases[] = {
      {url, true},
      {url + "?error_code=1015", true},
      {url + "#top", true},
      {LocalFileUrl(program.Path("resources/other.html")), false},
      {LocalFileUrl(program.Path("resources/missing.html")), false},
      {url + "x", false},
      {"zarn://classroom/index.html", true},
      {"zarn://classroomx/index.html", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.bridge, IsBridgeUrl(c.url)) << c.url;
  // A new list replaces the old one, so an empty list withdraws the admission. It also keeps this
  // test's page from staying admitted for later tests.
  AdmitLocalBridgePages({});
  EXPECT_FALSE(IsBridgeUrl(url));
}

TEST(LocalPageUrls, DeleteFileOrDirRemovesFilesAndFolders) {
  zarn_testing::TempFolder folder;
  folder.WriteFile("tree/a/b/c.txt", "x");
  folder.WriteFile("file.txt", "y");
  DeleteFileOrDir(folder.Path("tree"));
  DeleteFileOrDir(folder.Path("file.txt"));
  // A path that does not exist must pass without an exception.
  DeleteFileOrDir(folder.Path("missing"));
  EXPECT_EQ(0, std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
}

}  // namespace
}  // namespace Corvane

namespace Corvane {
namespace {

// In a child with a mount namespace of its own: the data folder is a 1 MiB
// tmpfs and the shipped pages are 2 MiB. The child's exit code says how far
// it got (0: the copy failed with ENOSPC and the error page's URL names the
// tmpfs as the full file system), and it writes what it saw to |report|.
int CopyOntoAFullDisk(const std::string& program, const std::string& data,
                      const std::string& report) {
  if (unshare(CLONE_NEWNS) != 0)
    return 10;
  // A new namespace may still share mount events with the old one. Making the whole tree private
  // keeps the tmpfs below from showing up in the parent's.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return 11;
  if (mount("tmpfs", data.c_str(), "tmpfs", 0, "size=1m") != 0)
    return 12;
  LocalPages pages(program, data, "t", [](int) {});
  int error_code = 0;
  std::string reason;
  const bool copied = pages.CopyBackupFile(&error_code, &reason);
  std::string encoded;
  // The tmpfs sits on the data folder itself, so that folder's path is the mount point the URL has
  // to name.
  for (char c : data)
    encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string expected = LocalFileUrl(program + "/resources/error.html") +
                               "?error_code=28&error_detail=" + encoded;
  // Must run before the unmount, after which the data folder belongs to another file system.
  const std::string url = ErrorPageUrl(program, error_code, data);
  FILE* out = fopen(report.c_str(), "w");
  if (out) {
    fprintf(out, "copied=%d error_code=%d url=%s reason=%s\n", copied, error_code, url.c_str(),
            reason.c_str());
    fclose(out);
  }
  // A lazy unmount, which a file still open on the tmpfs cannot block.
  umount2(data.c_str(), MNT_DETACH);
  // 13 means a wrong result. Codes 10 to 12 mean that the set-up was not possible, and the parent
  // turns those into a skip.
  return !copied && error_code == ENOSPC && url == expected ? 0 : 13;
}

TEST(LocalPagesFullDisk, ACopyOntoAFullDiskOpensTheErrorPageWithItsMountPoint) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for a tmpfs in a mount namespace of its own";
  zarn_testing::TempFolder program;
  zarn_testing::TempFolder data;
  program.WriteFile("localpages/default_version.json", "{\"default_version\":\"2.0.0.0\"}");
  for (int i = 0; i < 4; ++i)
    program.WriteFile("localpages/big" + std::to_string(i) + ".bin", std::string(512 * 1024, 'x'));
  program.WriteFile("resources/error.html", "<html></html>");
  // Kept out of the data folder, where the tmpfs would hide it from the parent and might have no
  // room for it.
  const std::string report = program.Path("report.txt");
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  // _exit runs no destructors or exit handlers, so the child neither goes on with the remaining
  // tests nor tears down objects copied from the parent.
  if (child == 0)
    _exit(CopyOntoAFullDisk(program.path(), data.path(), report));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11 || WEXITSTATUS(status) == 12)
    GTEST_SKIP() << "no mount namespace or tmpfs here (step " << WEXITSTATUS(status) << ")";
  std::string seen;
  // Only serves the failure message: with no report, seen stays empty and the exit code still
  // decides.
  if (FILE* in = fopen(report.c_str(), "r")) {
    char line[4096] = {};
    if (fgets(line, sizeof line, in))
      seen = line;
    fclose(in);
  }
  EXPECT_EQ(0, WEXITSTATUS(status)) << seen;
  // The mount was the child's alone: the data folder here is untouched.
  EXPECT_FALSE(fs::exists(data.Path("localpages/t/default_version.json")));
}

}  // namespace
}  // namespace Corvane
