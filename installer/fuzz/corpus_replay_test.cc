/*
 * Replays each stored corpus file through FuzzInstallerExports and expects 0. A crash or abort in
 * an export ends the whole test program, so the file name is printed only for a nonzero result.
 */
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "installer/fuzz/installer_fuzz_target.h"

namespace {

// Every stored input (seeds and past findings) runs in the normal build too.
TEST(InstallerFuzzCorpus, EveryStoredInputRuns) {
  const std::string folder = std::string(INSTALLER_FUZZ_CORPUS) + "/exports";
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr) << folder;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.')
      names.push_back(entry->d_name);
  }
  closedir(dir);
  // Without this check an empty folder would pass with nothing run.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string input = bytes.str();
    EXPECT_EQ(FuzzInstallerExports(reinterpret_cast<const uint8_t*>(input.data()), input.size()),
              0)
        << name;
  }
}

}  // namespace
