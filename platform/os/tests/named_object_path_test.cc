/*
 * Checks how free-form object names become file names and shared memory names. Both mappings must
 * give one valid path component per name, the same on each call, with no two of the listed names
 * meeting. One list of awkward names feeds the component, path and shared memory tests, and the
 * path test also creates real files to let the file system confirm the result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/os/folders.h"
#include "platform/os/shared_memory_region.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

// True when |text| is a whole sequence of UTF-8 characters (nothing cut).
bool IsCompleteUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 0xE8 >> 4 is 14, so three bytes, while 0xF0
    // matches none of the shorter forms and gives four.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    // Fails on a continuation byte where a character should start, and on a cut tail: "\xE8\xAF"
    // needs 3 bytes but has 2.
    if ((lead & 0xC0) == 0x80 || i + length > text.size())
      return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        return false;
    }
    i += length;
  }
  return true;
}

std::string Repeat(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += unit;
  return text;
}

const std::vector<std::string>& TrickyNames() {
  // The entries are chosen to collide under simple schemes. "a/b" meets "a_b" if slashes are
  // replaced, and "a%2Fb" if they are escaped but percent signs are not. The two 300-byte x names
  // differ only in the last byte, so plain cutting merges them, and 100 three-byte characters can
  // be cut in the middle of one.
  static const std::vector<std::string> kNames = {
      "a/b",
      "a%2Fb",
      "a_b",
      "a\\b",
      "..",
      ".",
      "../../etc/passwd",
      ".hidden",
      "Local\\zarn_single_instance_mutex",
      "tab\there\nnewline",
      "a~b",
      "\xE8\xAF\xBE\xE5\xA0\x82",  // CJK
      Repeat("x", 300),
      Repeat("x", 299) + "y",
      Repeat("\xE8\xAF\xBE", 100),
      Repeat("/", 100),
      Repeat("%", 100),
  };
  return kNames;
}

TEST(NamedObjectPath, TrickyNamesGiveDistinctSafeSingleComponents) {
  std::set<std::string> seen;
  for (const std::string& name : TrickyNames()) {
    SCOPED_TRACE(name);
    std::string component = NamedObjectComponent(name);
    ASSERT_FALSE(component.empty());
    EXPECT_EQ(std::string::npos, component.find('/'));
    EXPECT_NE(".", component);
    EXPECT_NE("..", component);
    EXPECT_LE(component.size(), kMaxNamedObjectComponent);
    EXPECT_TRUE(IsCompleteUtf8(component));
    // The cast matters where char is signed: UTF-8 bytes such as 0xE8 would be negative and fail
    // the comparison.
    for (char c : component)
      EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    EXPECT_TRUE(seen.insert(component).second) << "collides: " << component;
    EXPECT_EQ(component, NamedObjectComponent(name)) << "stable";
  }
}

TEST(NamedObjectPath, ShortNamesKeepTheirText) {
  EXPECT_EQ("Local\\zarn_single_instance_mutex",
            NamedObjectComponent("Local\\zarn_single_instance_mutex"));
  EXPECT_EQ("\xE8\xAF\xBE\xE5\xA0\x82", NamedObjectComponent("\xE8\xAF\xBE\xE5\xA0\x82"));
  EXPECT_EQ("ZarnMessageWindow", NamedObjectComponent("ZarnMessageWindow"));
  EXPECT_EQ("", NamedObjectComponent(""));
}

TEST(NamedObjectPath, EntriesLieDirectlyInTheRuntimeFolder) {
  zarn_testing::TempFolder root;
  zarn_testing::ScopedEnvironment environment;
  environment.Set("XDG_RUNTIME_DIR", root.path());
  std::string folder;
  ASSERT_EQ(0, GetUserRuntimeFolder(&folder));
  for (const std::string& name : TrickyNames()) {
    SCOPED_TRACE(name);
    std::string path = GetNamedObjectPath(name);
    ASSERT_EQ(folder + "/" + NamedObjectComponent(name), path);
    // O_EXCL makes the open fail if an earlier name already produced this path, and the file
    // system applies its own length limit as well.
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << "distinct names create distinct entries";
    close(fd);
  }
  EXPECT_EQ("", GetNamedObjectPath(""));
}

TEST(SharedMemoryName, TrickyNamesGiveDistinctValidNames) {
  std::set<std::string> seen;
  for (const std::string& name : TrickyNames()) {
    SCOPED_TRACE(name);
    std::string shm_name = SharedMemoryNameFor(name);
    ASSERT_EQ('/', shm_name[0]);
    EXPECT_EQ(std::string::npos, shm_name.find('/', 1));
    EXPECT_LE(shm_name.size(), 255u);
    // Position 0 means the name starts with the prefix. For user id 1000 that is "/zarn_1000_",
    // which keeps the names of different users apart.
    EXPECT_EQ(0u, shm_name.find("/zarn_" + std::to_string(geteuid()) + "_"));
    EXPECT_TRUE(seen.insert(shm_name).second) << "collides: " << shm_name;
  }
}

}  // namespace
}  // namespace os
}  // namespace platform
