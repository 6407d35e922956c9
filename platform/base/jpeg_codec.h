#ifndef PLATFORM_BASE_JPEG_CODEC_H_
#define PLATFORM_BASE_JPEG_CODEC_H_

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace platform {
namespace base {

// libjpeg's default error handler calls exit(): a full disk or a damaged picture would end the
// whole process. This one keeps the library's message and jumps back to the caller instead.
//
// For code that drives libjpeg itself: install it, then call setjmp(manager.jump) in a function
// that holds no C++ object with a destructor (the jump skips destructors), and destroy the
// libjpeg object when setjmp returns non-zero. The functions below do exactly that.
struct JpegErrorManager {
  jpeg_error_mgr base;  // first member: libjpeg hands the handler a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Points `info->err` at `manager`, with libjpeg's standard message tables and an error_exit
// that returns to `manager->jump`. Warnings are left to libjpeg's defaults (they are not fatal).
void InstallJpegErrorManager(jpeg_common_struct* info, JpegErrorManager* manager);

enum JpegResult {
  kJpegOk = 0,
  kJpegBadArguments = 1,
  kJpegOpenFailed = 2,  // the file could not be opened
  kJpegLibraryError = 3,  // libjpeg refused (a write error such as a full disk, damaged data)
  kJpegCloseFailed = 4,  // the data could not be flushed when the file was closed
  kJpegTooLarge = 5,  // a picture to decode larger than 256 MiB of RGB pixels
  kJpegStopped = 6,   // the caller's stop flag was set between two rows
};

// A picture of 8-bit RGB pixels, rows top first, `stride` bytes apart (at least width * 3).
struct RgbPicture {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

// Encodes `picture` as a baseline JPEG of the given quality (1-100). Returns a JpegResult;
// `error` (when given) receives libjpeg's message on kJpegLibraryError.
int WriteJpegFile(const std::string& path,
                  const RgbPicture& picture,
                  int quality,
                  std::string* error = nullptr);
int EncodeJpeg(const RgbPicture& picture,
               int quality,
               std::vector<std::uint8_t>* out,
               std::string* error = nullptr);

// Fills row |y| (width * 3 bytes of RGB) of a picture made row by row.
using JpegRowSource = std::function<void(int y, std::uint8_t* row)>;
// As EncodeJpeg for a picture asked for one row at a time, top first: only one row of it is
// ever held. Once |stop| (when given) is set, no further row is asked for and the answer is
// kJpegStopped, so a thread that waits for the encoder waits for one row at most.
int EncodeJpegRows(int width,
                   int height,
                   int quality,
                   const JpegRowSource& source,
                   std::vector<std::uint8_t>* out,
                   std::string* error = nullptr,
                   const std::atomic<bool>* stop = nullptr);

// Decodes a JPEG into tightly packed RGB rows (stride width * 3); kJpegStopped (and *rgb
// empty) once |stop| is set between two rows.
int DecodeJpeg(const std::uint8_t* data,
               std::size_t size,
               std::vector<std::uint8_t>* rgb,
               int* width,
               int* height,
               std::string* error = nullptr,
               const std::atomic<bool>* stop = nullptr);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_JPEG_CODEC_H_
