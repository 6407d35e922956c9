/*
 * Checks the parsing functions against fixed texts and the live getters against the machine the
 * test runs on. The fixed cases pin exact strings. The live test cannot know its values
 * beforehand, so it reads os-release itself and derives the expected names with the same parsing
 * functions.
 */
#include "src/system_info/system_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace util {
namespace {

TEST(SystemInfo, AdapterNames) {
  EXPECT_EQ("", JoinAdapterNames({"Microsoft Basic Render Driver"}));
  // Dropping the middle name must leave one separator, not two.
  EXPECT_EQ("A, B", JoinAdapterNames({"A", "Microsoft Basic Display", "B"}));
}

TEST(SystemInfo, ProcTexts) {
  // 16279616 kB is 15898 MB and 64 kB, so this also pins the rounding down, along with the run of
  // blanks after the colon.
  EXPECT_EQ(15898, ParseMemTotalMB("MemTotal:       16279616 kB\nMemFree: 1 kB\n"));
  EXPECT_EQ(0, ParseMemTotalMB("garbage"));
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm)",
            ParseOsReleasePrettyName("NAME=\"Debian GNU/Linux\"\n"
                                     "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"));
  EXPECT_EQ("Arch", ParseOsReleasePrettyName("NAME=Arch\n"));
  EXPECT_EQ("Linux", ParseOsReleasePrettyName(""));
}

// The version line from os-release: NAME and VERSION (else VERSION_ID), a
// blank, VARIANT (else "unknown"); the pretty name stands in for a missing
// NAME.
TEST(SystemInfo, VersionLineFromOsRelease) {
  // Each case gives one os-release text and the three results expected from it. The Arch case
  // shows that NAME wins over a pretty name, and the "quoted" case covers both the escapes and a
  // missing NAME, where the version name is empty but the line still has a system name.
  struct Case {
    const char* os_release;
    const char* version_name;
    const char* edition;
    const char* line;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
       "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)", "unknown", "Debian GNU/Linux 12 (bookworm) unknown"},
      {"NAME=\"Fedora Linux\"\nVERSION_ID=39\nVARIANT=\"Workstation Edition\"\n",
       "Fedora Linux 39", "Workstation Edition", "Fedora Linux 39 Workstation Edition"},
      {"NAME=Arch\nPRETTY_NAME='Arch Linux'\n", "Arch", "unknown", "Arch unknown"},
      {"PRETTY_NAME=\"Some \\\"quoted\\\" OS\"\nVARIANT=Server\n", "", "Server",
       "Some \"quoted\" OS Server"},
      {"", "", "unknown", "Linux unknown"},
  };
  for (const Case& c : cases) {
    const OsRelease release = ParseOsRelease(c.os_release);
    EXPECT_EQ(c.version_name, OsVersionName(release)) << c.os_release;
    EXPECT_EQ(c.edition, OsEditionName(release)) << c.os_release;
    // The pretty name is passed in every case, though it shows in the line only when the version
    // name is empty.
    EXPECT_EQ(c.line, OsVersionText(OsVersionName(release),
                                    ParseOsReleasePrettyName(c.os_release), OsEditionName(release)))
        << c.os_release;
  }
}

TEST(SystemInfo, LiveValues) {
#if defined(__x86_64__)
  // Only x86 builds query CPUID; elsewhere the fallback text is the expected answer, so just the
  // check for a non-empty value applies.
  EXPECT_NE("unknown cpu type", GetCpuType());
#endif
  EXPECT_FALSE(GetCpuType().empty());
  EXPECT_GT(GetTotalMemoryMB(), 0);
  // This machine's own os-release file.
  std::ifstream file("/etc/os-release");
  std::stringstream text;
  text << file.rdbuf();
  if (text.str().empty()) {
    std::ifstream fallback("/usr/lib/os-release");
    text << fallback.rdbuf();
  }
  const OsRelease release = ParseOsRelease(text.str());
  EXPECT_EQ(OsVersionName(release), GetWindowsVersionName());
  EXPECT_EQ(OsEditionName(release), GetWindowsEdition());
  EXPECT_EQ((release.name.empty() ? GetOSName() : GetWindowsVersionName()) + " " +
                GetWindowsEdition(),
            GetOsVersion());
  // A machine without display devices gives an empty text, so only the repeatability of the answer
  // is checked.
  EXPECT_EQ(GetGpuName(), GetGpuName());
}

}  // namespace
}  // namespace util
