/*
 * Encodes pictures of a single colour and writes them to disk. The JPEG side hands libjpeg the
 * same prepared row until the height is reached, while the PNG side builds the whole file in
 * memory from zlib output and hand-made chunks and writes it in one go. Both return false if the
 * file cannot be opened or closed, and neither creates the folder it goes into.
 */
#include "plugins/fennick/tests/picture_maker.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace fennick_test {
namespace {

// PNG stores its numbers with the highest byte first: 40 becomes 00 00 00 28 in hex.
void PutBigEndian(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, but the CRC covers the type as well. The type must have four
// characters; an empty IEND still takes 12 bytes.
void PutChunk(std::string* png, const char* type, const std::string& data) {
  PutBigEndian(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png->append(body);
  PutBigEndian(png, static_cast<uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

bool WriteTestJpeg(const std::string& path,
                   int width,
                   int height,
                   uint8_t red,
                   uint8_t green,
                   uint8_t blue,
                   JpegForm form) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // Set before jpeg_create_compress, which may already report errors through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  int components = 3;
  std::vector<uint8_t> pixel;
  switch (form) {
    case JpegForm::kRgb:
      info.input_components = 3;
      info.in_color_space = JCS_RGB;
      pixel = {red, green, blue};
      break;
    case JpegForm::kGrey:
      components = 1;
      info.input_components = 1;
      info.in_color_space = JCS_GRAYSCALE;
      pixel = {red};
      break;
    case JpegForm::kCmyk:
      components = 4;
      info.input_components = 4;
      info.in_color_space = JCS_CMYK;
      pixel = {red, green, blue, 0};
      break;
  }
  // Picks the file's colour space from in_color_space, so it has to follow the switch.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < components; ++c)
      row[static_cast<size_t>(x) * components + c] = pixel[c];
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

bool WriteTestPng(const std::string& path, int width, int height, uint8_t grey) {
  // A filter byte precedes the pixels of each row, so 10 x 10 makes 110 bytes.
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // no filter
    raw.append(static_cast<size_t>(width), static_cast<char>(grey));
  }
  // The worst case; compress then sets size to the bytes really used, and packed is cut to that.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(&packed[0]), &size,
               reinterpret_cast<const Bytef*>(raw.data()), raw.size()) != Z_OK)
    return false;
  packed.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBigEndian(&header, static_cast<uint32_t>(width));
  PutBigEndian(&header, static_cast<uint32_t>(height));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", packed);
  PutChunk(&png, "IEND", "");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // fclose comes first so that the file is closed even after a short write.
  return std::fclose(file) == 0 && written;
}

}  // namespace fennick_test
