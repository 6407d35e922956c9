// The PDF writer saving through a sink: the whole document when the sink takes every piece, and
// a save that ends cleanly (each buffer freed once, nothing more handed over) when the sink
// refuses the first, a middle or the last piece of a document large enough for many pieces.
#include "platform/pdf/pdf_document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/jpeg_codec.h"

namespace {

// A JPEG of noise: it does not compress, so the saved document is about its size.
std::vector<unsigned char> NoiseJpeg(int width, int height) {
  uint32_t seed = 7;
  std::vector<uint8_t> jpeg;
  const int result = platform::base::EncodeJpegRows(
      width, height, 95,
      [&](int, uint8_t* row) {
        for (int x = 0; x < width * 3; ++x) {
          seed = seed * 1664525u + 1013904223u;
          row[x] = static_cast<uint8_t>(seed >> 24);
        }
      },
      &jpeg);
  EXPECT_EQ(result, platform::base::kJpegOk);
  return jpeg;
}

// A document of three pages, each with the picture drawn on it.
void MakeDocument(platform::pdf::PdfDocument* document, const std::vector<unsigned char>& jpeg) {
  ASSERT_TRUE(document->Start());
  for (int page = 0; page < 3; ++page) {
    ASSERT_TRUE(document->AddPage(1200, 900));
    ASSERT_TRUE(document->DrawJpeg(jpeg, 0, 0));
  }
}

TEST(PdfDocument, SavesThroughTheSinkOrEndsWhereTheSinkRefuses) {
  const std::vector<unsigned char> jpeg = NoiseJpeg(1200, 900);
  std::string whole;
  size_t pieces = 0;
  {
    platform::pdf::PdfDocument document;
    MakeDocument(&document, jpeg);
    ASSERT_TRUE(document.End([&](const unsigned char* data, size_t size) {
      whole.append(reinterpret_cast<const char*>(data), size);
      ++pieces;
      return true;
    }));
    EXPECT_FALSE(document.End([](const unsigned char*, size_t) { return true; }))
        << "a document is saved once";
  }
  ASSERT_GT(whole.size(), 3 * jpeg.size());
  EXPECT_EQ(whole.rfind("%PDF-1.3", 0), 0u);
  EXPECT_NE(whole.find("%%EOF", whole.size() - 16), std::string::npos);
  ASSERT_GT(pieces, 100u) << "too few pieces to stop within";

  for (const size_t refused : {size_t{0}, pieces / 2, pieces - 1}) {
    platform::pdf::PdfDocument document;
    MakeDocument(&document, jpeg);
    std::string got;
    size_t seen = 0;
    EXPECT_FALSE(document.End([&](const unsigned char* data, size_t size) {
      if (seen++ == refused)
        return false;
      got.append(reinterpret_cast<const char*>(data), size);
      return true;
    })) << "refused at piece " << refused;
    EXPECT_EQ(seen, refused + 1) << "pieces handed over after the refusal";
    EXPECT_TRUE(got == whole.substr(0, got.size())) << "not the document's first bytes";
    EXPECT_LT(got.size(), whole.size());
    EXPECT_NE(document.error(), 0u);
  }
}

}  // namespace
