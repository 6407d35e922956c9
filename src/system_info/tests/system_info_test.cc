#include "src/system_info/system_info.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(SystemInfo, WindowsNameTables) {
  struct Case {
    uint32_t major, minor, build;
    std::string version;
  } versions[] = {
      {6, 3, 0xF0002580, "Windows 8.1_6.3.9600"},   {6, 3, 9600, "Windows 8.1_6.3.9600"},
      {6, 3, 0xF0002581, "Windows 8.1"},            {10, 0, 0xF0003839, "Windows 10_10.0.14393"},
      {10, 0, 0xF0004A61, "Windows 10"},            {6, 1, 7601, ""},
  };
  for (const Case& c : versions)
    EXPECT_EQ(c.version, WindowsVersionName(c.major, c.minor, c.build)) << c.build;
  // Windows 10 Professional, as the version line joins them.
  EXPECT_EQ("Windows 10 Professional",
            WindowsVersionName(10, 0, 0xF0004A61) + " " + WindowsEditionName(48));
  EXPECT_EQ("200", WindowsEditionName(200));
  EXPECT_EQ("Unknown product", WindowsEditionName(0));

  EXPECT_EQ("win10", WindowsOsName(10, 0, true, true, true, false));
  EXPECT_EQ("Win7", WindowsOsName(6, 1, true, true, true, false));
  EXPECT_EQ("Microsoft Windows Server 2008 R2", WindowsOsName(6, 1, true, false, true, false));
  EXPECT_EQ("WinXP Professional x64 Edition", WindowsOsName(5, 2, true, true, true, false));
  EXPECT_EQ("Windows Server 2003 R2", WindowsOsName(5, 2, true, false, true, true));
  EXPECT_EQ("Win95", WindowsOsName(4, 0, false, true, false, false));
  EXPECT_EQ("unknown OperatingSystem.", WindowsOsName(3, 1, true, true, false, false));
}

TEST(SystemInfo, AdapterNames) {
  EXPECT_EQ("", JoinAdapterNames({"Microsoft Basic Render Driver"}));
  EXPECT_EQ("A, B", JoinAdapterNames({"A", "Microsoft Basic Display", "B"}));
}

TEST(SystemInfo, ProcTexts) {
  EXPECT_EQ(15898, ParseMemTotalMB("MemTotal:       16279616 kB\nMemFree: 1 kB\n"));
  EXPECT_EQ(0, ParseMemTotalMB("garbage"));
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm)",
            ParseOsReleasePrettyName("NAME=\"Debian GNU/Linux\"\n"
                                     "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"));
  EXPECT_EQ("Arch", ParseOsReleasePrettyName("NAME=Arch\n"));
  EXPECT_EQ("Linux", ParseOsReleasePrettyName(""));
}

TEST(SystemInfo, LiveValues) {
#if defined(__x86_64__)
  EXPECT_NE("unknown cpu type", GetCpuType());
#endif
  EXPECT_FALSE(GetCpuType().empty());
  EXPECT_GT(GetTotalMemoryMB(), 0);
  EXPECT_EQ(GetOSName() + " ", GetOsVersion().substr(0, GetOSName().size() + 1));
  EXPECT_EQ(GetGpuName(), GetGpuName());
}

}  // namespace
}  // namespace util
