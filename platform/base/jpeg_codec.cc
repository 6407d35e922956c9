#include "platform/base/jpeg_codec.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <jerror.h>

#include "platform/base/whole_file.h"

namespace platform {
namespace base {

namespace {

// A header may claim 65500 x 65500 pixels; nothing this client decodes comes near this.
constexpr std::size_t kMaxDecodedBytes = 256u * 1024 * 1024;

// libjpeg's own working memory for one picture: a progressive or multi-scan picture keeps every
// coefficient of the whole picture (2 bytes a sample) until its last scan, which libjpeg sizes
// from the header alone. A picture within kMaxDecodedBytes takes at most this much (4:2:0, the
// form cameras and this client's encoder write); one that needs more is refused by libjpeg
// instead of being given the memory.
constexpr long kMaxLibraryMemoryBytes = 320l * 1024 * 1024;

void ExitToCaller(j_common_ptr info) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

void KeepMessage(const JpegErrorManager& manager, std::string* error) {
  if (error)
    *error = manager.message;
}

bool ValidPicture(const RgbPicture& picture, int quality) {
  return picture.pixels && picture.width > 0 && picture.height > 0 &&
         picture.width <= JPEG_MAX_DIMENSION && picture.height <= JPEG_MAX_DIMENSION &&
         picture.stride >= static_cast<std::size_t>(picture.width) * 3 && quality >= 1 &&
         quality <= 100;
}

// The jump target of every libjpeg call of a compression. Holds no C++ object with a
// destructor: the jump back from the error handler would skip it. The destination is set up
// by the caller; libjpeg frees what it allocated in jpeg_destroy_compress.
// The rows of a picture held whole.
const std::uint8_t* PictureRow(void* context, int y, std::uint8_t*) {
  const RgbPicture* picture = static_cast<const RgbPicture*>(context);
  return picture->pixels + picture->stride * static_cast<std::size_t>(y);
}

struct RowSourceContext {
  const JpegRowSource* source;
  const std::atomic<bool>* stop;
};

// The rows of a row source, made into the caller's one-row buffer; null once the caller's
// stop flag is set.
const std::uint8_t* SourceRow(void* context, int y, std::uint8_t* row) {
  auto* rows = static_cast<RowSourceContext*>(context);
  if (rows->stop && rows->stop->load(std::memory_order_relaxed))
    return nullptr;
  (*rows->source)(y, row);
  return row;
}

int Compress(jpeg_compress_struct* info,
             JpegErrorManager* manager,
             int width,
             int height,
             const std::uint8_t* (*row_of)(void*, int, std::uint8_t*),
             void* rows,
             std::uint8_t* row_buffer,
             int quality,
             void (*set_destination)(jpeg_compress_struct*, void*),
             void* destination) {
  InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(info), manager);
  if (setjmp(manager->jump)) {
    jpeg_destroy_compress(info);
    return kJpegLibraryError;
  }
  jpeg_create_compress(info);
  set_destination(info, destination);
  info->image_width = static_cast<JDIMENSION>(width);
  info->image_height = static_cast<JDIMENSION>(height);
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  jpeg_start_compress(info, TRUE);
  while (info->next_scanline < info->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        row_of(rows, static_cast<int>(info->next_scanline), row_buffer));
    if (!row) {
      jpeg_destroy_compress(info);
      return kJpegStopped;
    }
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return kJpegOk;
}

// The first room of a picture made in memory; it doubles whenever libjpeg fills it.
constexpr std::size_t kFirstOutputBytes = 64 * 1024;

// A memory destination whose bytes the caller owns. libjpeg's own (jpeg_mem_dest) replaces its
// buffer as it grows and tells the caller only when the picture ends: a picture given up half
// way (a stop, an error) leaves the caller holding a pointer libjpeg already freed. Here the
// bytes live in a vector of the caller's, freed once by its destructor whatever happened.
struct VectorDestination {
  jpeg_destination_mgr manager;  // first member: libjpeg's `dest` points at it
  std::vector<std::uint8_t>* bytes;
};

bool ResizeBytes(std::vector<std::uint8_t>* bytes, std::size_t size) noexcept {
  try {
    bytes->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

void StartVectorOutput(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  if (!ResizeBytes(destination->bytes, kFirstOutputBytes))
    ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
  destination->manager.next_output_byte = destination->bytes->data();
  destination->manager.free_in_buffer = destination->bytes->size();
}

// libjpeg calls this when every byte of the room is used.
boolean GrowVectorOutput(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  const std::size_t used = destination->bytes->size();
  if (!ResizeBytes(destination->bytes, used * 2))
    ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
  destination->manager.next_output_byte = destination->bytes->data() + used;
  destination->manager.free_in_buffer = destination->bytes->size() - used;
  return TRUE;
}

void EndVectorOutput(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  destination->bytes->resize(destination->bytes->size() - destination->manager.free_in_buffer);
}

void SetMemoryDestination(jpeg_compress_struct* info, void* destination) {
  auto* vector = static_cast<VectorDestination*>(destination);
  vector->manager.init_destination = StartVectorOutput;
  vector->manager.empty_output_buffer = GrowVectorOutput;
  vector->manager.term_destination = EndVectorOutput;
  info->dest = &vector->manager;
}

struct DecodedPicture {
  std::vector<std::uint8_t>* rgb;
  int width;
  int height;
  const std::atomic<bool>* stop;
};

// As Compress: the jump target, without C++ objects of its own. The vector it fills belongs
// to the caller and is only resized between libjpeg calls.
int Decompress(jpeg_decompress_struct* info,
               JpegErrorManager* manager,
               const std::uint8_t* data,
               std::size_t size,
               DecodedPicture* out) {
  InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(info), manager);
  if (setjmp(manager->jump)) {
    jpeg_destroy_decompress(info);
    return kJpegLibraryError;
  }
  jpeg_create_decompress(info);
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  // The bound on what the header claims is checked before libjpeg allocates for it: its start
  // sizes the coefficient arrays of a progressive picture from the header alone, gigabytes for
  // a few hundred bytes of file.
  info->mem->max_memory_to_use = kMaxLibraryMemoryBytes;
  jpeg_read_header(info, TRUE);
  if (static_cast<std::size_t>(info->image_width) * 3 * info->image_height > kMaxDecodedBytes) {
    jpeg_destroy_decompress(info);
    return kJpegTooLarge;
  }
  info->out_color_space = JCS_RGB;
  jpeg_start_decompress(info);
  const std::size_t stride = static_cast<std::size_t>(info->output_width) * 3;
  if (stride * info->output_height > kMaxDecodedBytes) {
    jpeg_destroy_decompress(info);
    return kJpegTooLarge;
  }
  out->rgb->resize(stride * info->output_height);
  while (info->output_scanline < info->output_height) {
    if (out->stop && out->stop->load(std::memory_order_relaxed)) {
      jpeg_destroy_decompress(info);
      return kJpegStopped;
    }
    JSAMPROW row = out->rgb->data() + stride * info->output_scanline;
    jpeg_read_scanlines(info, &row, 1);
  }
  out->width = static_cast<int>(info->output_width);
  out->height = static_cast<int>(info->output_height);
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return kJpegOk;
}

}  // namespace

void InstallJpegErrorManager(jpeg_common_struct* info, JpegErrorManager* manager) {
  std::memset(manager->message, 0, sizeof(manager->message));
  info->err = jpeg_std_error(&manager->base);
  manager->base.error_exit = ExitToCaller;
}

int WriteJpegFile(const std::string& path,
                  const RgbPicture& picture,
                  int quality,
                  std::string* error) {
  std::vector<std::uint8_t> bytes;
  const int result = EncodeJpeg(picture, quality, &bytes, error);
  if (result != kJpegOk)
    return result;
  // Whole or not at all: a full disk or a kill never leaves a cut picture under its name.
  const int written =
      WriteWholeFile(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (written == kWholeFileOk)
    return kJpegOk;
  return written == kWholeFileOpenFailed ? kJpegOpenFailed : kJpegCloseFailed;
}

int EncodeJpeg(const RgbPicture& picture,
               int quality,
               std::vector<std::uint8_t>* out,
               std::string* error) {
  if (!ValidPicture(picture, quality) || !out)
    return kJpegBadArguments;
  jpeg_compress_struct info;
  JpegErrorManager manager;
  std::vector<std::uint8_t> bytes;
  VectorDestination memory{};
  memory.bytes = &bytes;
  RgbPicture rows = picture;
  const int result = Compress(&info, &manager, picture.width, picture.height, PictureRow, &rows,
                              nullptr, quality, SetMemoryDestination, &memory);
  if (result != kJpegOk) {
    KeepMessage(manager, error);
    return result;
  }
  out->swap(bytes);
  return result;
}

int EncodeJpegRows(int width,
                   int height,
                   int quality,
                   const JpegRowSource& source,
                   std::vector<std::uint8_t>* out,
                   std::string* error,
                   const std::atomic<bool>* stop) {
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
      quality < 1 || quality > 100 || !source || !out)
    return kJpegBadArguments;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  RowSourceContext context{&source, stop};
  jpeg_compress_struct info;
  JpegErrorManager manager;
  std::vector<std::uint8_t> bytes;
  VectorDestination memory{};
  memory.bytes = &bytes;
  const int result = Compress(&info, &manager, width, height, SourceRow, &context, row.data(),
                              quality, SetMemoryDestination, &memory);
  if (result != kJpegOk) {
    KeepMessage(manager, error);
    return result;
  }
  out->swap(bytes);
  return result;
}

int DecodeJpeg(const std::uint8_t* data,
               std::size_t size,
               std::vector<std::uint8_t>* rgb,
               int* width,
               int* height,
               std::string* error,
               const std::atomic<bool>* stop) {
  if (!data || size == 0 || size > ULONG_MAX || !rgb || !width || !height)
    return kJpegBadArguments;
  jpeg_decompress_struct info;
  JpegErrorManager manager;
  DecodedPicture out{rgb, 0, 0, stop};
  const int result = Decompress(&info, &manager, data, size, &out);
  if (result != kJpegOk) {
    KeepMessage(manager, error);
    rgb->clear();
    return result;
  }
  *width = out.width;
  *height = out.height;
  return kJpegOk;
}

}  // namespace base
}  // namespace platform
