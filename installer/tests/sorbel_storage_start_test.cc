// The install upload run when the storage layer cannot start: the run fails alone and the
// installer that hosts the module goes on.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "installer/sorbel/install_event_report.h"
#include "installer/sorbel/install_upload.h"
#include "installer/sorbel/sorbel_state.h"
#include "testing/support/temp_folder.h"
#include "uploader/common/oss_uploader.h"

namespace sorbel {
namespace {

std::vector<std::string>& SentRecords() {
  static std::vector<std::string> records;
  return records;
}

void RecordSent(const std::string& record) {
  SentRecords().push_back(record);
}

TEST(SorbelStorageStart, AStorageLayerThatCannotStartFailsOnlyThisRun) {
  zarn_testing::TempFolder temp;
  zarn_testing::ScopedEnvironment environment;
  environment.Set("TMPDIR", temp.path());
  ASSERT_EQ(mkdir(temp.Path("run").c_str(), 0700), 0);
  environment.Set("XDG_RUNTIME_DIR", temp.Path("run"));
  SentRecords().clear();
  SetRecordSenderForTesting(&RecordSent);
  upload::OssUploader::SetStartFailsForTesting(true);

  InstallReport report;
  report.upload_dir = u"";
  for (char c : temp.path() + "/")
    report.upload_dir.push_back(static_cast<char16_t>(c));
  report.client_version = u"1.2.3";
  RunInstallUpload(report);

  upload::OssUploader::SetStartFailsForTesting(false);
  SetRecordSenderForTesting(nullptr);
  ASSERT_EQ(SentRecords().size(), 1u);
  EXPECT_EQ(SentRecords()[0].find("log_file_url"), std::string::npos);
  // Nothing was moved or uploaded: the install upload log is still in place.
  EXPECT_NE(temp.ReadFile("qebzx_install_upload.log").find("[LogInfo]: "), std::string::npos);
}

}  // namespace
}  // namespace sorbel
