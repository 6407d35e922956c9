/*
 * Checks how update.json and a package's file list are parsed, and how a package that was already
 * downloaded is found again. Each test writes its input into temporary folders and gives the paths
 * to an UpdateInfoManager. Parse failures of update.json are also read back from the record of the
 * shared RunDataReporter, so its status is set anew before each case. The disk search depends on a
 * successful parse, which supplies the file name and MD5 to look for.
 */
#include <gtest/gtest.h>

#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/os/fixed_volumes.h"
#include "testing/support/temp_folder.h"

namespace {

// The last part of download_url, full.zip, is the name the disk test must give its file. The
// backup list mixes a string with a number, and only the string is expected to be kept, hence the
// size of 1 checked below.
const char kPackage[] =
    R"({"download_url":"https://cdn.example.com/p/full.zip","md5":"%MD5%",
        "space_required":{"decompress":10,"replace":20},"backup_download_url":["a",1]})";

// The text must contain %MD5%: without it find() answers npos and replace() throws. The 5 is the
// length of that mark, and only its first occurrence is replaced.
std::string WithMd5(const std::string& text, const std::string& md5) {
  std::string out = text;
  out.replace(out.find("%MD5%"), 5, md5);
  return out;
}

// The result and the reported code are separate answers. Missing content gives false without an
// error code, while an empty package object next to a content object gives true with no packages.
// The two oversized numbers, 18446744073709551615 and 1e19, both lie above the int64 maximum of
// 9223372036854775807, one written as an integer and one as a real.
TEST(UpdateInfo, UpdateJsonVariants) {
  struct Case {
    const char* name;
    std::string body;
    bool result;
    // Looked up in the reporter's record only when the parse is expected to fail or the code is
    // not kCodeSuccess, so the cases that succeed check just the result and the package count.
    int code;
    int packages;
  } cases[] = {
      {"full", std::string(R"({"strategy":{"force":true},"config":{"version":"2.0.0.1","content":{"cn":"c","en":"e"},"package":{"full_package":)") +
                   WithMd5(kPackage, "ABCDEF0123456789ABCDEF0123456789") + "}}}",
       true, kCodeSuccess, 1},
      {"no content", R"({"config":{"version":"2.0.0.1","package":{}}})", false, kCodeSuccess, 0},
      {"empty package", R"({"config":{"version":"2.0.0.1","content":{},"package":{}}})", true,
       kCodeSuccess, 0},
      {"config text", R"({"config":"x"})", false, kCodeIllegJson, 0},
      {"version object", R"({"config":{"version":{},"package":{}}})", false, kCodeIllegJson, 0},
      {"package text", R"({"config":{"version":"1.0.0.0","content":{},"package":"x"}})", false,
       kCodeIllegJson, 0},
      {"no space", R"({"config":{"version":"1.0.0.0","content":{},"package":{"full_package":{"md5":"x"}}}})",
       false, kCodeIllegJson, 0},
      {"space text", R"({"config":{"version":"1.0.0.0","content":{},"package":{"full_package":{"md5":"x","space_required":{"decompress":"9"}}}}})",
       false, kCodeIllegJson, 0},
      // Sizes a hostile server may declare that no 64-bit signed integer
      // holds: refused as bad update information.
      {"space beyond int64", R"({"config":{"version":"1.0.0.0","content":{},"package":{"full_package":{"md5":"x","space_required":{"decompress":18446744073709551615}}}}})",
       false, kCodeIllegJson, 0},
      {"space as a huge real", R"({"config":{"version":"1.0.0.0","content":{},"package":{"full_package":{"md5":"x","space_required":{"replace":1e19}}}}})",
       false, kCodeIllegJson, 0},
      {"no md5", R"({"config":{"version":"1.0.0.0","content":{},"package":{"patch_package":{"space_required":{}}}}})",
       false, kCodeIllegJson, 0},
      {"not json", "{", false, kCodeIllegJson, 0},
  };
  zarn_testing::TempFolder folder;
  for (const Case& c : cases) {
    // The reporter is one instance for all cases. Without this reset, the kCodeIllegJson left by
    // "config text" could satisfy the check of "version object" even if that parse reported
    // nothing.
    RunDataReporter::GetInstance()->SetStatus(kWorkWip, kPhaseReqUpdate, kCodeWip, "", "");
    std::string path = folder.WriteFile("update.json", c.body);
    // A new manager for each case, so that packages parsed from an earlier body cannot add to the
    // count.
    app::UpdateInfoManager manager;
    EXPECT_EQ(manager.ParseUpdateInfo(path), c.result) << c.name;
    EXPECT_EQ(manager.package_count(), c.packages) << c.name;
    std::string record = RunDataReporter::GetInstance()->CurrentRecordText();
    if (!c.result || c.code != kCodeSuccess) {
      EXPECT_NE(record.find("\"code\":\"" + UpdateStatusErrorsToString(c.code) + "\""),
                std::string::npos)
          << c.name << record;
    }
  }
  app::UpdateInfoManager missing;
  EXPECT_FALSE(missing.ParseUpdateInfo(folder.Path("none.json")));
}

// The declared MD5 is in upper case, but the parsed one must equal what CalcFileMd5 answers, since
// the search compares file contents with it. The first search finds the package beside
// update.json, the second on another volume.
TEST(UpdateInfo, UpperCaseMd5FoundOnDiskAndVolumes) {
  zarn_testing::TempFolder folder;
  std::string zip = folder.WriteFile("tmp/package_dir/full.zip", "package bytes");
  std::string md5 = CalcFileMd5(zip);
  std::string upper = md5;
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  std::string update = folder.WriteFile(
      "tmp/update.json",
      std::string(R"({"config":{"version":"2.0.0.1","content":{"cn":"c"},"package":{"full_package":)") +
          WithMd5(kPackage, upper) + "}}}");
  app::UpdateInfoManager manager;
  ASSERT_TRUE(manager.ParseUpdateInfo(update));
  EXPECT_EQ(manager.full_package()->md5, md5);
  EXPECT_EQ(manager.full_package()->backup_download_urls.size(), 1u);
  EXPECT_TRUE(manager.FindDownloadedPackage());
  EXPECT_TRUE(manager.full_found());
  // The folder answered is the one that holds package_dir, not package_dir itself.
  EXPECT_EQ(manager.package_folder(), folder.Path("tmp"));

  // Elsewhere: on a fixed volume's "saasstudentupdatetmp".
  zarn_testing::TempFolder volume;
  volume.WriteFile("saasstudentupdatetmp/package_dir/full.zip", "package bytes");
  // A file with the right name but other bytes now lies in the first place, so the search must
  // reject it by its MD5 and go on to the volumes.
  folder.WriteFile("tmp/package_dir/full.zip", "other");
  std::vector<std::string> volumes = {volume.path()};
  platform::os::SetFixedVolumesOverride(&volumes);
  // It parses the same update.json as the first manager, so the different folder it answers comes
  // only from the changed files and the volume override.
  app::UpdateInfoManager second;
  ASSERT_TRUE(second.ParseUpdateInfo(update));
  EXPECT_TRUE(second.FindDownloadedPackage());
  EXPECT_EQ(second.package_folder(), volume.Path("saasstudentupdatetmp"));
  // Ends the override, so that later tests do not search this test's temporary volume.
  platform::os::SetFixedVolumesOverride(nullptr);
}

// The name is what follows the last slash. It is empty when nothing follows, when there is no
// slash at all, and for names that could lead out of the folder, such as ".." or one with a
// backslash.
TEST(UpdateInfo, PackageFileNames) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {{"https://x/y/p.zip", "p.zip"}, {"https://x/y/", ""}, {"https://x/..", ""},
               {"noslash", ""}, {"https://x/a\\b.zip", ""}};
  for (const Case& c : cases) {
    PackageInfo info;
    info.download_url = c.url;
    EXPECT_EQ(info.PackageFileName(), c.name) << c.url;
  }
}

// An entry is refused when its name is empty, absolute or has a ".." part, even "a/..", which
// would not climb above the start. A "." part and a space are accepted, and so are empty MD5
// strings as long as the members are present.
TEST(UpdateInfo, PackageInfoFile) {
  zarn_testing::TempFolder folder;
  struct Case {
    const char* body;
    bool result;
    // Entries read before a bad one stay in the list: in the third case "a" is complete and "b"
    // lacks its other members, so the parse answers false with one item.
    size_t items;
  } cases[] = {
      {R"({"file_group":[]})", true, 0},
      {R"({"file_group":[{"name":"a","tag":"1","old_md5":"AA","patch_md5":"BB","new_md5":"CC"}]})", true, 1},
      {R"({"file_group":[{"name":"a","tag":"1","old_md5":"AA","patch_md5":"BB","new_md5":"CC"},{"name":"b"}]})", false, 1},
      {R"({"file_group":[{"name":"a/./b c","tag":"add","old_md5":"AA","patch_md5":"","new_md5":""}]})", true, 1},
      {R"({"file_group":[{"name":"../x","tag":"add","old_md5":"","patch_md5":"","new_md5":""}]})", false, 0},
      {R"({"file_group":[{"name":"a/../../x","tag":"add","old_md5":"","patch_md5":"","new_md5":""}]})", false, 0},
      {R"({"file_group":[{"name":"/etc/x","tag":"add","old_md5":"","patch_md5":"","new_md5":""}]})", false, 0},
      {R"({"file_group":[{"name":"","tag":"add","old_md5":"","patch_md5":"","new_md5":""}]})", false, 0},
      {R"({"file_group":[{"name":"a/..","tag":"add","old_md5":"","patch_md5":"","new_md5":""}]})", false, 0},
      {R"({"file_group":{}})", false, 0},
      {R"({"other":1})", false, 0},
      {"[]", false, 0},
  };
  app::UpdateInfoManager manager;
  for (const Case& c : cases) {
    // Fresh for each case, because the item count is taken from this object while the manager is
    // shared.
    PackageInfo info;
    std::string path = folder.WriteFile("package_info.json", c.body);
    EXPECT_EQ(manager.DoParsePackageInfoFile(path, &info), c.result) << c.body;
    EXPECT_EQ(info.file_group.size(), c.items) << c.body;
    // Both successful cases with one item declare old_md5 as "AA", so this checks the change to
    // lower case in each.
    if (c.items == 1 && c.result) {
      EXPECT_EQ(info.file_group[0].old_md5, "aa");
    }
  }
  PackageInfo info;
  EXPECT_FALSE(manager.DoParsePackageInfoFile(folder.Path("none"), &info));
  EXPECT_FALSE(manager.DoParsePackageInfoFile(folder.Path("package_info.json"), nullptr));
}

}  // namespace
