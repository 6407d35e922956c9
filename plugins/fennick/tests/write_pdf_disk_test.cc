// The PDF writer on a disk that fills during the save: the save answers its
// failure and nothing is left in the folder.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/jpeg_codec.h"
#include "platform/base/whole_file.h"
#include "plugins/fennick/write_pdf.h"
#include "testing/support/small_disk.h"
#include "testing/support/temp_folder.h"

namespace fennick {
namespace {

namespace fs = std::filesystem;

TEST(WritePdfDisk, ASaveThatFillsTheDiskFailsAndLeavesNothing) {
  zarn_testing::TempFolder temp;
  // A noise picture: its page does not compress, so one page passes the disk.
  constexpr int kSide = 1200;
  std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 3);
  std::mt19937 random(7);
  for (uint8_t& value : pixels)
    value = static_cast<uint8_t>(random());
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(platform::base::EncodeJpeg({pixels.data(), kSide, kSide, kSide * 3u}, 95, &jpeg),
            platform::base::kJpegOk);
  const std::string picture = temp.path() + "/1+page.jpg";
  ASSERT_EQ(platform::base::WriteWholeFile(
                picture, std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())),
            0);
  const std::string folder = temp.path() + "/out";
  fs::create_directories(folder);
  const std::string outcome =
      zarn_testing::OnAOneMebibyteDisk(folder, temp.path() + "/report", [&] {
        std::string wrong;
        {
          WritePdf writer(kSide, kSide);
          int width = 0;
          int height = 0;
          if (!writer.StartPdf(folder + "/book.pdf"))
            return std::string("the document did not start");
          if (!writer.WriteJpg2Pdf(picture, &width, &height, ""))
            return std::string("the page was not drawn");
          if (writer.EndPdf())
            wrong += "the save answered success; ";
          if (writer.stopped())
            wrong += "the save answered stopped; ";
          writer.RemoveCreatedFile();
        }
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
          wrong += "left " + entry.path().filename().string() + "; ";
        return wrong;
      });
  if (outcome == "skip")
    GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(outcome, "");
}

// What an export killed midway left in the folder goes with the next export there, which keeps
// every other file, writes a name as long as a name may be, and never replaces a document that
// took its name meanwhile.
TEST(WritePdfDisk, AnExportSweepsKilledOnesAndNeverReplacesADocument) {
  zarn_testing::TempFolder temp;
  std::vector<uint8_t> pixels(64 * 64 * 3, 90);
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(platform::base::EncodeJpeg({pixels.data(), 64, 64, 64 * 3u}, 90, &jpeg),
            platform::base::kJpegOk);
  const std::string picture = temp.path() + "/1+page.jpg";
  ASSERT_EQ(platform::base::WriteWholeFile(
                picture, std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())),
            0);
  const std::string folder = temp.path() + "/out";
  temp.WriteFile("out/old.pdf.~k1lled.part", "a killed export");
  temp.WriteFile("out/notes.backup.part", "a user's own");
  const std::string longest = std::string(251, 'b') + ".pdf";
  for (const std::string& name : {longest, std::string("book.pdf"), std::string("book.pdf")}) {
    WritePdf writer(64, 64);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(writer.StartPdf(folder + "/" + name));
    ASSERT_TRUE(writer.WriteJpg2Pdf(picture, &width, &height, ""));
    ASSERT_TRUE(writer.EndPdf());
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The third export found the name taken and took the next free one.
  EXPECT_EQ(names, (std::vector<std::string>{longest, "book(1).pdf", "book.pdf",
                                             "notes.backup.part"}));
  EXPECT_EQ(temp.ReadFile("out/" + longest).rfind("%PDF", 0), 0u);
}

}  // namespace
}  // namespace fennick
