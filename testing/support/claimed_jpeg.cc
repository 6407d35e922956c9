/*
 * Encodes a 16 x 16 grey picture in memory with libjpeg, then overwrites only the two size fields
 * of its frame header, so the compressed data stays that of the tiny picture.
 */
#include "testing/support/claimed_jpeg.h"

#include <stdio.h>

#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace zarn_testing {

std::string ProgressiveJpegClaiming(int width, int height, bool full_colour) {
  constexpr int kSide = 16;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = kSide;
  info.image_height = kSide;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // The defaults give luma sampling factors of 2 x 2, which is 4:2:0. Setting them to 1 has to
  // follow jpeg_set_defaults, which would reset them, and precede jpeg_start_compress, which reads
  // them.
  if (full_colour) {
    for (int c = 0; c < info.num_components; ++c) {
      info.comp_info[c].h_samp_factor = 1;
      info.comp_info[c].v_samp_factor = 1;
    }
  }
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(kSide * 3, 128);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // jpeg_finish_compress stores the final address and length in |buffer| and |size|.
  // jpeg_destroy_compress leaves that malloc'ed memory to the caller, hence the copy and the free.
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  // The progressive frame header: FF C2, length (2), precision (1), height (2), width (2).
  for (size_t at = 2; at + 9 <= bytes.size(); ++at) {
    if (static_cast<unsigned char>(bytes[at]) == 0xFF &&
        static_cast<unsigned char>(bytes[at + 1]) == 0xC2) {
      // Both sizes are big-endian: 65500 is 0xFFDC, written as FF then DC.
      bytes[at + 5] = static_cast<char>(height >> 8);
      bytes[at + 6] = static_cast<char>(height & 0xFF);
      bytes[at + 7] = static_cast<char>(width >> 8);
      bytes[at + 8] = static_cast<char>(width & 0xFF);
      return bytes;
    }
  }
  return std::string();
}

}  // namespace zarn_testing
