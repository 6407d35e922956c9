#include "testing/support/client_install.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

const char kFolder[] = "zarnclient/tarvolesk/extensions/edu/user/1.0.0/";

// Loads the installed user library afresh and answers what its function
// answers, or -1 when the loader refused it.
int LoadInstalledUser(const zarn_testing::TempFolder& data) {
  const std::string path =
      data.Path(std::string(kFolder) + "libinstall_companion_user.so");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return -1;
  auto answer = reinterpret_cast<int (*)()>(dlsym(handle, "InstallCompanionUserAnswer"));
  const int result = answer == nullptr ? -1 : answer();
  dlclose(handle);
  return result;
}

TEST(InstallExtensionTest, CompanionLibrariesAndDataFilesLieBesideThePlugIn) {
  zarn_testing::TempFolder sources;
  const std::string data_file = sources.WriteFile("voice.dat", "model bytes");
  zarn_testing::TempFolder data;
  ASSERT_TRUE(zarn_testing::InstallExtension(data, "edu", "user", "1.0.0", INSTALL_COMPANION_USER_PATH,
                                        {INSTALL_COMPANION_LIBRARY_PATH, data_file}));

  EXPECT_EQ(data.ReadFile(std::string(kFolder) + "manifest.json"),
            "{\"dll_name\":\"libinstall_companion_user.so\"}");
  EXPECT_EQ(data.ReadFile(std::string(kFolder) + "voice.dat"), "model bytes");
  // The user library resolves its companion through $ORIGIN only.
  EXPECT_EQ(LoadInstalledUser(data), 42);
}

TEST(InstallExtensionTest, WithoutItsCompanionThePlugInDoesNotLoad) {
  zarn_testing::TempFolder data;
  ASSERT_TRUE(zarn_testing::InstallExtension(data, "edu", "user", "1.0.0", INSTALL_COMPANION_USER_PATH));
  EXPECT_EQ(LoadInstalledUser(data), -1);
}

TEST(InstallExtensionTest, AMissingCompanionAnswersFalse) {
  zarn_testing::TempFolder data;
  EXPECT_FALSE(zarn_testing::InstallExtension(data, "edu", "user", "1.0.0", INSTALL_COMPANION_USER_PATH,
                                         {data.Path("absent.so")}));
}

}  // namespace
