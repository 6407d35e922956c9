// JPEG pictures of the frames a page media stream shows. I420 frames go to
// libjpeg-turbo as raw 4:2:0 planes (no colour conversion); RGBA frames
// through its RGBA input.
#ifndef PLATFORM_CEF_EMS_FRAME_JPEG_H_
#define PLATFORM_CEF_EMS_FRAME_JPEG_H_

#include <cstdint>
#include <string>

namespace platform {
namespace cef {

constexpr int kEmsJpegQuality = 80;

// Both answer false (|out| untouched) for a size of 0 or beyond what a JPEG
// can hold, a missing plane, a stride below the row's length, or a libjpeg
// error. Chroma planes have (width + 1) / 2 columns and (height + 1) / 2 rows.
bool EncodeI420Jpeg(const uint8_t* y,
                    const uint8_t* u,
                    const uint8_t* v,
                    int y_stride,
                    int u_stride,
                    int v_stride,
                    int width,
                    int height,
                    int quality,
                    std::string* out);
bool EncodeRgbaJpeg(const uint8_t* pixels,
                    int stride,
                    int width,
                    int height,
                    int quality,
                    std::string* out);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_EMS_FRAME_JPEG_H_
