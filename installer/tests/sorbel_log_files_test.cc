// Sorbel's log files over a long script: a script that logs in a loop turns
// them over instead of filling the shared temporary folder. The only test of
// its program, so that the trace file is made in this test's folder.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "installer/sorbel/install_upload_log.h"
#include "installer/sorbel/trace_log.h"
#include "testing/support/temp_folder.h"

namespace sorbel {
namespace {

namespace fs = std::filesystem;

// The file and its older copy "<stem>.1.log".
uintmax_t BytesOfLog(const std::string& path, size_t* files) {
  const std::string older = path.substr(0, path.size() - 4) + ".1.log";
  uintmax_t bytes = 0;
  *files = 0;
  for (const std::string& name : {path, older}) {
    std::error_code error;
    const uintmax_t size = fs::file_size(name, error);
    if (!error) {
      bytes += size;
      ++*files;
    }
  }
  return bytes;
}

TEST(SorbelLogFiles, ALongScriptTurnsBothLogsOverUnderTheirBounds) {
  zarn_testing::TempFolder temp;
  zarn_testing::ScopedEnvironment environment;
  environment.Set("TMPDIR", temp.path());
  const std::string line(1000, 'l');
  for (int i = 0; i < 4000; ++i) {
    ASSERT_TRUE(AppendInstallUploadLine(std::to_string(i) + " " + line));
    Trace("nsis call Log %d %s", i, line.c_str());
  }
  // The running process names of a crowded machine, past the line bound.
  ASSERT_TRUE(AppendInstallUploadLine(std::string(1 << 20, 'p')));
  ASSERT_TRUE(AppendInstallUploadLine("the newest line"));
  size_t files = 0;
  EXPECT_LE(BytesOfLog(temp.Path("qebzx_install_upload.log"), &files), 2u << 20);
  EXPECT_EQ(files, 2u);
  const std::string newest = temp.ReadFile("qebzx_install_upload.log");
  EXPECT_NE(newest.find("    [LogInfo]: the newest line\r\n"), std::string::npos);
  EXPECT_NE(newest.find(" bytes, rest not shown)\r\n"), std::string::npos);
  struct stat info;
  ASSERT_EQ(stat(temp.Path("qebzx_install_upload.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string trace = TraceLogPath();
  ASSERT_FALSE(trace.empty());
  EXPECT_LE(BytesOfLog(trace, &files), 2u << 20);
  ASSERT_EQ(trace.rfind(temp.path(), 0), 0u) << trace;
  Trace("the last message");
  std::FILE* file = std::fopen(trace.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fseek(file, -40, SEEK_END);
  char tail[41] = {};
  std::fread(tail, 1, 40, file);
  std::fclose(file);
  EXPECT_NE(std::string(tail).find("the last message\r\n"), std::string::npos);
}

}  // namespace
}  // namespace sorbel
