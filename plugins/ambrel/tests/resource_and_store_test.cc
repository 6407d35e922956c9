// Resource downloads as the host drives them, and the doodle store's order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/tests/engine_fixture.h"

namespace fs = std::filesystem;

namespace ambrel_test {
namespace {

const char kDownload[] =
    "{\"resource_download_type\": \"zip\", \"resource_download_url\": \"http://127.0.0.1:1/r\", "
    "\"resource_download_dir\": \"course\", \"resource_download_file_name\": \"r.bin\"%s}";

std::string DownloadParams(const std::string& extra = "") {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), kDownload, extra.c_str());
  return buffer;
}

TEST_F(EngineTest, ResourceDownloadAnswersStartProgressAndOneResult) {
  StartEngine();
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string extra;
    int code;  // 0 success
    bool file_kept;
    std::string file_name;  // empty: the target path
  } cases[] = {
      {"plain", 200, "data", "", 0, true, ""},
      {"md5 other case", 200, "data",
       ", \"resource_download_file_md5\": \"" + ems::ToUpper(ems::Md5OfText("data")) + "\"", 0,
       true, ""},
      {"md5 differs", 200, "data",
       ", \"resource_download_file_md5\": \"0123456789abcdef0123456789abcdef\"", 1021, true, ""},
      {"unzip fails", 200, "no zip", ", \"resource_download_unzip_dir\": \"unz\"", 1022, true, ""},
      {"404 NoSuchKey", 404, "<Error><Code>NoSuchKey</Code><Key>obj/key.zip</Key></Error>", "",
       1020, false, "obj/key.zip"},
      {"500", 500, "oops", "", 1020, false, ""},
  };
  for (const Case& c : cases) {
    auto callback = Call("DwonloadResourceZipFile", DownloadParams(c.extra));
    ASSERT_EQ(callback->answers().size(), 1u) << c.name;
    Json::Value start = Parse(callback->answers()[0].text);
    EXPECT_EQ(start["type"].asString(), "download_start") << c.name;
    int id = start["request_id"].asInt();
    ASSERT_TRUE(host_.network().Respond(id, c.status, c.body)) << c.name;
    auto answers = callback->answers();
    ASSERT_GE(answers.size(), 2u) << c.name;
    for (size_t i = 1; i + 1 < answers.size(); ++i) {
      EXPECT_EQ(Parse(answers[i].text)["type"].asString(), "progress") << c.name;
      EXPECT_LE(Parse(answers[i].text)["progress"].asInt(), 100) << c.name;
    }
    const auto& result = answers.back();
    Json::Value body = Parse(result.text);
    EXPECT_EQ(body["type"].asString(), "download_result") << c.name;
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(body["result"].asInt(), c.code == 0 ? 1 : 0) << c.name;
    std::string target = DataPath("localpages/tn1/class_resource/course/r.bin");
    EXPECT_EQ(body["file_name"].asString(), c.file_name.empty() ? target : c.file_name) << c.name;
    EXPECT_EQ(fs::exists(target), c.file_kept) << c.name;
    EXPECT_EQ(engine_->resource_downloads(), 0) << c.name;
  }
  // Only resource downloads ran: there is no upgrade to cancel.
  EXPECT_EQ(CallOnce("CancelUpgrade", "{}").code, 1036);
}

TEST_F(EngineTest, ConfinedPathsAreRefusedAndTouchNothing) {
  StartEngine();
  data_.WriteFile("localpages/tn1/class_resource/keep.txt", "keep");
  testing::TempFolder outside;
  outside.WriteFile("victim/file.txt", "victim");
  std::string victim = outside.Path("victim");
  struct Case {
    const char* method;
    std::string params;
  } cases[] = {
      {"Removedir", "{\"path\": \"" + victim + "\"}"},
      {"Removedir", "{\"path\": \"" + DataPath("") + "/../x\"}"},
      {"CheckFileExist", "{\"file_name\": \"/etc/passwd\"}"},
      {"DeleteResource", "{\"resource_delete_Dir\": \"../../../..\"}"},
      {"DeleteResource", "{\"resource_delete_Dir\": \"\"}"},
      {"DeleteResourceFile", "{\"resource_delete_file\": \"../index.html\"}"},
      {"GetResourceInfo", "{\"resource_folder_dir\": \"../..\"}"},
      {"DownLoadAndUnzip", "{\"file_path\": \"" + victim +
                               "\", \"file_url\": \"u\", \"file_md5\": \"m\", \"file_name\": \"n\"}"},
      {"DownLoadAndUnzip", "{\"file_path\": \"" + DataPath("x") +
                               "\", \"file_url\": \"u\", \"file_md5\": \"m\", \"file_name\": \"../n\"}"},
      {"WriteLog", "{\"type\": 1, \"msg\": \"m\", \"log_name\": \"../evil\"}"},
      {"Screenshot", "{\"live_id\": \"../..\"}"},
      {"Screenshot", "{\"filename\": \"a/b.jpg\"}"},
      {"GetExtensionVersions", "{\"extension_id\": \"..\"}"},
      {"DwonloadResourceZipFile", "{\"resource_download_type\": \"z\", \"resource_download_dir\": "
                                  "\"../..\", \"resource_download_file_name\": \"x\"}"},
  };
  for (const Case& c : cases) {
    testing::RecordedAnswer answer = CallOnce(c.method, c.params);
    EXPECT_EQ(answer.code, 2) << c.method << " " << c.params;
    EXPECT_EQ(answer.text, c.params) << c.method;
  }
  EXPECT_EQ(outside.ReadFile("victim/file.txt"), "victim");
  EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/keep.txt"), "keep");
  EXPECT_TRUE(host_.network().requests().empty());
}

TEST_F(EngineTest, DoodleWritesAreReadBackInCallOrder) {
  StartEngine();
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string line = "line " + std::to_string(i) + "\\n";
    int mode = i == 50 ? 1 : 0;
    if (mode == 1)
      expected.clear();
    expected += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(CallOnce("WriteFile", "{\"path\": \"a/b/c.json\", \"content\": \"" + line +
                                        "\", \"mode\": " + std::to_string(mode) + "}")
                  .text,
              "{}");
  }
  EXPECT_EQ(Parse(CallOnce("ReadFile", "{\"path\": \"a/b/c.json\"}").text)["content"].asString(),
            expected);
  EXPECT_EQ(CallOnce("WriteFile", "{\"path\": \"x\", \"content\": \"c\", \"mode\": 2}").code, 2);
  EXPECT_EQ(CallOnce("ReadFile", "{\"path\": \"a/..\"}").code, 1038);
  EXPECT_EQ(Parse(CallOnce("ReadFile", "{\"path\": \"missing\"}").text)["content"].asString(), "");
  EXPECT_EQ(Parse(CallOnce("ListFile", "{\"path\": \"a\"}").text)["file_list"][0].asString(), "a/b");
  EXPECT_TRUE(Parse(CallOnce("ListFile", "{\"path\": \"empty\"}").text)["file_list"].isNull());

  // Uninitialize drains what was acknowledged; a new Initialize works again.
  CallOnce("WriteFile", "{\"path\": \"late\", \"content\": \"kept\", \"mode\": 0}");
  engine_->UnInitialize();
  EXPECT_EQ(data_.ReadFile("doodle/late"), "kept");
  engine_->Initialize(&context_);
  EXPECT_EQ(CallOnce("WriteFile", "{\"path\": \"late\", \"content\": \"+\", \"mode\": 0}").text, "{}");
  EXPECT_EQ(Parse(CallOnce("ReadFile", "{\"path\": \"late\"}").text)["content"].asString(), "kept+");
  EXPECT_EQ(CallOnce("RemoveDirs", "{\"paths\": [\"a\", \"../x\"]}").text, "{}");
  EXPECT_FALSE(fs::exists(DataPath("doodle/a")));
}

}  // namespace
}  // namespace ambrel_test
