#include "platform/cef/ems_frame_jpeg.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/jpeg_codec.h"

#include <jerror.h>

namespace platform {
namespace cef {
namespace {

// One band of 16 luma rows and 8 chroma rows, widened to whole 16-pixel
// blocks: libjpeg reads raw planes in whole blocks, past the picture's right
// and bottom edges, so the band repeats the last column and row there.
struct RawBand {
  int luma_width = 0;
  int chroma_width = 0;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> cb;
  std::vector<uint8_t> cr;
  JSAMPROW luma_rows[16];
  JSAMPROW cb_rows[8];
  JSAMPROW cr_rows[8];
  JSAMPARRAY planes[3];
};

struct I420Source {
  const uint8_t* planes[3];
  int strides[3];
  int width;
  int height;
};

void CopyRow(const uint8_t* source, int length, int padded, uint8_t* target) {
  memcpy(target, source, static_cast<size_t>(length));
  if (padded > length)
    memset(target + length, source[length - 1], static_cast<size_t>(padded - length));
}

void FillBand(const I420Source& source, int first_luma_row, RawBand* band) {
  const int chroma_columns = (source.width + 1) / 2;
  const int chroma_height = (source.height + 1) / 2;
  for (int row = 0; row < 16; ++row) {
    int from = first_luma_row + row;
    if (from >= source.height)
      from = source.height - 1;
    CopyRow(source.planes[0] + static_cast<size_t>(from) * source.strides[0], source.width,
            band->luma_width, band->luma_rows[row]);
  }
  for (int row = 0; row < 8; ++row) {
    int from = first_luma_row / 2 + row;
    if (from >= chroma_height)
      from = chroma_height - 1;
    CopyRow(source.planes[1] + static_cast<size_t>(from) * source.strides[1], chroma_columns,
            band->chroma_width, band->cb_rows[row]);
    CopyRow(source.planes[2] + static_cast<size_t>(from) * source.strides[2], chroma_columns,
            band->chroma_width, band->cr_rows[row]);
  }
}

// Where libjpeg writes a picture: one buffer per thread, kept from picture to
// picture and grown as a picture needs. libjpeg's own memory destination
// starts every picture in a small buffer that it doubles and copies as it
// fills, and on an encoder thread, whose heap gives freed pages back, each
// picture then also takes fresh pages, a fault each. A buffer grown past
// kKeptBytes is let go after its picture.
class ThreadOutput {
 public:
  static constexpr size_t kKeptBytes = 16u * 1024 * 1024;

  static ThreadOutput* Get() {
    thread_local ThreadOutput output;
    return &output;
  }

  ThreadOutput(const ThreadOutput&) = delete;
  ThreadOutput& operator=(const ThreadOutput&) = delete;
  ~ThreadOutput() { free(buffer_); }

  // Makes |info| write here, from the start of the buffer.
  void Attach(jpeg_compress_struct* info) {
    manager_.init_destination = &ThreadOutput::Init;
    manager_.empty_output_buffer = &ThreadOutput::Grow;
    manager_.term_destination = &ThreadOutput::Term;
    written_ = 0;
    info->client_data = this;
    info->dest = &manager_;
  }
  // The picture written by the compression that has just finished.
  void TakeInto(std::string* out) {
    out->assign(reinterpret_cast<const char*>(buffer_), written_);
    LetGoIfLarge();
  }
  void LetGoIfLarge() {
    if (capacity_ > kKeptBytes) {
      free(buffer_);
      buffer_ = nullptr;
      capacity_ = 0;
    }
  }
  size_t written() const { return written_; }

 private:
  ThreadOutput() = default;

  static ThreadOutput* Of(j_compress_ptr info) { return static_cast<ThreadOutput*>(info->client_data); }
  // libjpeg writes a byte before it looks for room: the buffer it starts
  // with must not be empty.
  static void Init(j_compress_ptr info) {
    ThreadOutput* self = Of(info);
    if (self->capacity_ == 0)
      self->GrowTo(kFirstBytes, info);
    self->manager_.next_output_byte = self->buffer_;
    self->manager_.free_in_buffer = self->capacity_;
  }
  // The buffer is full: libjpeg calls this with nothing free.
  static boolean Grow(j_compress_ptr info) {
    ThreadOutput* self = Of(info);
    const size_t used = self->capacity_;
    self->GrowTo(used * 2, info);
    self->manager_.next_output_byte = self->buffer_ + used;
    self->manager_.free_in_buffer = self->capacity_ - used;
    return TRUE;
  }
  // Keeps what was written; an allocation that fails ends the compression
  // with libjpeg's error, and the buffer stays as it was.
  void GrowTo(size_t bytes, j_compress_ptr info) {
    JOCTET* bigger = static_cast<JOCTET*>(realloc(buffer_, bytes));
    if (!bigger)
      ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    buffer_ = bigger;
    capacity_ = bytes;
  }
  static void Term(j_compress_ptr info) {
    ThreadOutput* self = Of(info);
    self->written_ = self->capacity_ - self->manager_.free_in_buffer;
  }

  static constexpr size_t kFirstBytes = 64 * 1024;

  jpeg_destination_mgr manager_{};
  JOCTET* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t written_ = 0;
};

// Every libjpeg call of one compression. Holds no C++ object with a
// destructor: the error handler's jump back would skip it.
bool CompressI420(const I420Source& source,
                  int quality,
                  RawBand* band,
                  jpeg_compress_struct* info,
                  base::JpegErrorManager* manager,
                  ThreadOutput* output) {
  base::InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(info), manager);
  if (setjmp(manager->jump)) {
    jpeg_destroy_compress(info);
    return false;
  }
  jpeg_create_compress(info);
  output->Attach(info);
  info->image_width = static_cast<JDIMENSION>(source.width);
  info->image_height = static_cast<JDIMENSION>(source.height);
  info->input_components = 3;
  info->in_color_space = JCS_YCbCr;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  info->raw_data_in = TRUE;
  info->dct_method = JDCT_ISLOW;
  info->comp_info[0].h_samp_factor = 2;
  info->comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    info->comp_info[c].h_samp_factor = 1;
    info->comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(info, TRUE);
  while (info->next_scanline < info->image_height) {
    FillBand(source, static_cast<int>(info->next_scanline), band);
    jpeg_write_raw_data(info, band->planes, 16);
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return true;
}

bool CompressRgba(const uint8_t* pixels,
                  int stride,
                  int width,
                  int height,
                  int quality,
                  jpeg_compress_struct* info,
                  base::JpegErrorManager* manager,
                  ThreadOutput* output) {
  base::InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(info), manager);
  if (setjmp(manager->jump)) {
    jpeg_destroy_compress(info);
    return false;
  }
  jpeg_create_compress(info);
  output->Attach(info);
  info->image_width = static_cast<JDIMENSION>(width);
  info->image_height = static_cast<JDIMENSION>(height);
  info->input_components = 4;
  info->in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  jpeg_start_compress(info, TRUE);
  while (info->next_scanline < info->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(stride) * info->next_scanline);
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return true;
}

bool TakeOutput(bool compressed, ThreadOutput* output, std::string* out) {
  if (!compressed || output->written() == 0) {
    output->LetGoIfLarge();
    return false;
  }
  output->TakeInto(out);
  return true;
}

bool ValidSize(int width, int height, int quality) {
  return width > 0 && height > 0 && width <= JPEG_MAX_DIMENSION && height <= JPEG_MAX_DIMENSION &&
         quality >= 1 && quality <= 100;
}

}  // namespace

bool EncodeI420Jpeg(const uint8_t* y,
                    const uint8_t* u,
                    const uint8_t* v,
                    int y_stride,
                    int u_stride,
                    int v_stride,
                    int width,
                    int height,
                    int quality,
                    std::string* out) {
  const int chroma_columns = (width + 1) / 2;
  if (!out || !y || !u || !v || !ValidSize(width, height, quality) || y_stride < width ||
      u_stride < chroma_columns || v_stride < chroma_columns) {
    return false;
  }
  RawBand band;
  band.luma_width = (width + 15) / 16 * 16;
  band.chroma_width = band.luma_width / 2;
  band.luma.resize(static_cast<size_t>(band.luma_width) * 16);
  band.cb.resize(static_cast<size_t>(band.chroma_width) * 8);
  band.cr.resize(static_cast<size_t>(band.chroma_width) * 8);
  for (int row = 0; row < 16; ++row)
    band.luma_rows[row] = band.luma.data() + static_cast<size_t>(row) * band.luma_width;
  for (int row = 0; row < 8; ++row) {
    band.cb_rows[row] = band.cb.data() + static_cast<size_t>(row) * band.chroma_width;
    band.cr_rows[row] = band.cr.data() + static_cast<size_t>(row) * band.chroma_width;
  }
  band.planes[0] = band.luma_rows;
  band.planes[1] = band.cb_rows;
  band.planes[2] = band.cr_rows;
  const I420Source source{{y, u, v}, {y_stride, u_stride, v_stride}, width, height};
  jpeg_compress_struct info;
  base::JpegErrorManager manager;
  ThreadOutput* output = ThreadOutput::Get();
  const bool compressed = CompressI420(source, quality, &band, &info, &manager, output);
  return TakeOutput(compressed, output, out);
}

bool EncodeRgbaJpeg(const uint8_t* pixels,
                    int stride,
                    int width,
                    int height,
                    int quality,
                    std::string* out) {
  if (!out || !pixels || !ValidSize(width, height, quality) || stride / 4 < width)
    return false;
  jpeg_compress_struct info;
  base::JpegErrorManager manager;
  ThreadOutput* output = ThreadOutput::Get();
  const bool compressed =
      CompressRgba(pixels, stride, width, height, quality, &info, &manager, output);
  return TakeOutput(compressed, output, out);
}

}  // namespace cef
}  // namespace platform
