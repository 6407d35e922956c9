// Test pictures: JPEGs of a chosen size and colour (RGB, grey or CMYK) and a
// plain PNG, written with libjpeg and zlib.
#ifndef PLUGINS_FENNICK_TESTS_PICTURE_MAKER_H_
#define PLUGINS_FENNICK_TESTS_PICTURE_MAKER_H_

#include <cstdint>
#include <string>

namespace fennick_test {

enum class JpegForm { kRgb, kGrey, kCmyk };

bool WriteTestJpeg(const std::string& path,
                   int width,
                   int height,
                   uint8_t red,
                   uint8_t green,
                   uint8_t blue,
                   JpegForm form = JpegForm::kRgb);
bool WriteTestPng(const std::string& path, int width, int height, uint8_t grey);

}  // namespace fennick_test

#endif  // PLUGINS_FENNICK_TESTS_PICTURE_MAKER_H_
