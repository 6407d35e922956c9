/*
 * Builds BMP files in memory as byte strings from raw pixel buffers. Both builders answer a null
 * buffer or an unusable size with an empty string, then take the 54-byte header from one shared
 * helper, which also reserves room for the pixels so that adding them needs no second allocation.
 * The 24-bit form turns the rows bottom-up and pads them, while the 32-bit form copies the pixels
 * as one block or reverses their order.
 */
#include "plugins/teskin/snapshot_bitmap.h"

#include <cstring>

namespace ems {
namespace {

constexpr int kHeaderSize = 54;

// Stores the lowest byte first whatever the host's byte order: 640 in 4 bytes becomes 80 02 00 00.
// The string must already reach offset + bytes.
void PutLe(std::string* out, size_t offset, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    (*out)[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The 54-byte header; every field not given stays 0.
std::string Header(uint32_t file_size,
                   int width,
                   int height,
                   int bits,
                   uint32_t image_size,
                   size_t capacity) {
  std::string out;
  out.reserve(capacity);
  out.assign(kHeaderSize, '\0');
  out[0] = 'B';
  out[1] = 'M';
  PutLe(&out, 2, file_size, 4);
  PutLe(&out, 10, kHeaderSize, 4);
  PutLe(&out, 14, 40, 4);
  PutLe(&out, 18, static_cast<uint32_t>(width), 4);
  PutLe(&out, 22, static_cast<uint32_t>(height), 4);
  PutLe(&out, 26, 1, 2);
  PutLe(&out, 28, static_cast<uint32_t>(bits), 2);
  PutLe(&out, 34, image_size, 4);
  return out;
}

}  // namespace

bool IsFrameSizeUsable(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide;
}

std::string MakeBmp24(const uint8_t* rgb24, int width, int height) {
  if (!rgb24 || !IsFrameSizeUsable(width, height))
    return std::string();
  const int64_t pixel_row = 3 * static_cast<int64_t>(width);
  // Rounds up to a multiple of 4: width 5 has 15 bytes of pixels and a row of 16.
  const int64_t row_size = (pixel_row + 3) & ~int64_t{3};
  const int64_t image_size = row_size * height;
  std::string out = Header(static_cast<uint32_t>(image_size + kHeaderSize), width, height, 24,
                           static_cast<uint32_t>(image_size), image_size + kHeaderSize);
  // The zero fill is what pads the rows, since the loop copies pixel_row bytes and leaves the rest
  // alone.
  out.resize(kHeaderSize + image_size, '\0');
  for (int row = 0; row < height; ++row) {
    const uint8_t* source = rgb24 + static_cast<int64_t>(height - 1 - row) * pixel_row;
    std::memcpy(&out[kHeaderSize + row * row_size], source, pixel_row);
  }
  return out;
}

std::string MakeBmp32(const uint8_t* pixels, int width, int height, bool reverse_pixels) {
  if (!pixels || !IsFrameSizeUsable(width, height))
    return std::string();
  const int64_t count = static_cast<int64_t>(width) * height;
  const int64_t data_size = 4 * count;
  // At 32 bits the rounding changes nothing: the quotient is |width| itself, so this equals
  // data_size + 54.
  const int64_t file_size =
      ((32 * static_cast<int64_t>(width) + 31) / 32) * height * 4 + kHeaderSize;
  std::string out =
      Header(static_cast<uint32_t>(file_size), width, height, 32, 0, data_size + kHeaderSize);
  if (!reverse_pixels) {
    out.append(reinterpret_cast<const char*>(pixels), data_size);
    return out;
  }
  out.resize(kHeaderSize + data_size);
  char* target = &out[kHeaderSize];
  // Pixels move as whole 4-byte units, so the byte order inside a pixel stays as it was.
  for (int64_t i = 0; i < count; ++i)
    std::memcpy(target + 4 * i, pixels + 4 * (count - 1 - i), 4);
  return out;
}

}  // namespace ems
