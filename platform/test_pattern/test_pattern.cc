/*
 * Draws a test picture that carries its own identity and reads that identity back from pixels. A
 * block code along the top holds a hash of the source string, the frame number and a check value;
 * below it run colour bars that shift with each frame, with an optional noisy ellipse on I420
 * pictures. Drawing goes through RowSet, which builds the few distinct rows once for the I420 and
 * RGB writers to copy. Reading wraps each pixel format in a luma callback and hands it to
 * ReadCode, which tries the plain orientation and then the mirrored one. Both sides take block
 * positions from Geometry and bit order from the same row-by-row numbering, so a change to either
 * must be made for writer and reader together.
 */
#include "platform/test_pattern/test_pattern.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace platform {
namespace test_pattern {
namespace {

constexpr int kColumns = 40;
constexpr int kCodeRows = 3;
// Rows of the proportional layout: the code takes the first kCodeRows of them.
constexpr int kRowsPerHeight = 24;
// Code blocks of this size, starting at multiples of it, line up with JPEG's 8x8 transform blocks,
// so each luma block holds a single level.
constexpr int kJpegBlock = 8;
// Columns 0, 1, 38 and 39 of each code row hold a fixed mark that tells the
// orientation: white, black ... black, black.
constexpr int kDataColumns = kColumns - 4;
constexpr int kDataBits = kDataColumns * kCodeRows;  // 108: hash, frame, check, 12 zero bits

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kWhiteLuma = 235;
// A block whose mean luma lies between these is unclear.
constexpr int kBlackBelow = 96;
// The limits themselves are unclear too: a mean of 95 is black, 96 to 160 gives no reading, and
// 161 is white.
constexpr int kWhiteAbove = 160;

struct Rgb {
  uint8_t r, g, b;
};

// The colour bars below the code, shifted by one bar per frame.
constexpr Rgb kPalette[] = {
    {230, 40, 40}, {240, 160, 20}, {220, 220, 40}, {40, 200, 60},
    {40, 190, 200}, {40, 70, 220}, {160, 50, 210}, {128, 128, 128},
};
constexpr int kBars = sizeof(kPalette) / sizeof(kPalette[0]);

// Integer BT.601 conversion to limited range: black gives 16, and white gives (220 * 255 + 128) >>
// 8 = 219, plus 16 = 235.
uint8_t LumaOf(int r, int g, int b) {
  return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
// The weights add up to zero, here and in RedDifferenceOf, so any grey, the code's black and white
// included, gives the neutral 128.
uint8_t BlueDifferenceOf(int r, int g, int b) {
  return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
uint8_t RedDifferenceOf(int r, int g, int b) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// The hash fills the high half of the input and the frame the low half, so swapping the two gives
// a different check. Writer and reader must compute it alike, or no code is accepted.
uint32_t CheckValue(uint32_t hash, uint32_t frame) {
  // splitmix64's finaliser: every input bit moves about half the output bits.
  uint64_t z = ((static_cast<uint64_t>(hash) << 32) | frame) + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return static_cast<uint32_t>(z >> 32);
}

// Where the code's blocks lie in a picture of the given size.
struct Geometry {
  int width = 0;
  int height = 0;
  CodeLayout layout = CodeLayout::kProportional;

  // Multiplying before dividing spreads the remainder over the columns: at width 100 they begin at
  // 0, 2, 5, 7 and so on, and column 40 begins exactly at the width. In the kJpegSafe layout the
  // code ends at pixel 320 however wide the picture is.
  int ColumnBegin(int column) const {
    return layout == CodeLayout::kJpegSafe ? column * kJpegBlock : column * width / kColumns;
  }
  // In the proportional layout a height of 240 gives rows of 10 pixels, so the code covers the top
  // 30.
  int RowBegin(int row) const {
    return layout == CodeLayout::kJpegSafe ? row * kJpegBlock : row * height / kRowsPerHeight;
  }
  int CodeBottom() const { return RowBegin(kCodeRows); }
  // The code row that pixel row |y| belongs to, or -1 below the code.
  int CodeRowOf(int y) const {
    for (int row = 0; row < kCodeRows; ++row) {
      if (y < RowBegin(row + 1))
        return row;
    }
    return -1;
  }
};

// The 40 blocks of one code row, true for white.
void CodeRowBits(uint32_t hash, uint32_t frame, int row, bool out[kColumns]) {
  const uint32_t words[3] = {hash, frame, CheckValue(hash, frame)};
  out[0] = true;
  out[1] = false;
  out[kColumns - 2] = false;
  out[kColumns - 1] = false;
  for (int i = 0; i < kDataColumns; ++i) {
    // Data bits run on across rows, highest bit of each word first. Row 1, i = 0 is bit 36: word
    // 1, the frame, shifted right by 31 - 4 = 27. Bits 96 to 107 stay false, and the reader
    // insists on that.
    const int bit = row * kDataColumns + i;
    bool value = false;
    if (bit < 96)
      value = (words[bit / 32] >> (31 - bit % 32)) & 1u;
    out[2 + i] = value;
  }
}

// The picture as rows of a few kinds: kCodeRows code rows and the body row.
// Each kind is built once in RGB, mirrored when asked.
class RowSet {
 public:
  RowSet(const PatternSpec& spec, const Geometry& geometry) : geometry_(geometry) {
    const int width = geometry.width;
    const uint32_t hash = SourceHash(spec.source);
    body_.resize(width);
    for (int x = 0; x < width; ++x) {
      // The frame is reduced modulo 8 before the cast, so a large frame number still fits an int.
      // At width 80, x = 25 lies in bar 2; frame 7 makes it (2 + 7) % 8 = 1.
      const int bar = (x * kBars / width + static_cast<int>(spec.frame_number % kBars)) % kBars;
      body_[x] = kPalette[bar];
    }
    for (int row = 0; row < kCodeRows; ++row) {
      bool bits[kColumns];
      CodeRowBits(hash, spec.frame_number, row, bits);
      // Starting from the body row keeps the bars to the right of the code where the kJpegSafe
      // layout leaves pixels over.
      code_[row] = body_;
      for (int column = 0; column < kColumns; ++column) {
        const uint8_t level = bits[column] ? 255 : 0;
        for (int x = geometry.ColumnBegin(column); x < geometry.ColumnBegin(column + 1); ++x)
          code_[row][x] = {level, level, level};
      }
    }
    // Whole rows are reversed after the code is in place, so a kJpegSafe code moves to the right
    // edge, where the mirrored read looks for it.
    if (spec.mirrored) {
      std::reverse(body_.begin(), body_.end());
      for (auto& row : code_)
        std::reverse(row.begin(), row.end());
    }
  }

  // The reference points into this RowSet and is valid only as long as it lives.
  const std::vector<Rgb>& RowAt(int y) const {
    const int code_row = geometry_.CodeRowOf(y);
    return code_row < 0 ? body_ : code_[code_row];
  }
  // Kinds in a fixed order, for building each converted form once.
  int KindAt(int y) const {
    const int code_row = geometry_.CodeRowOf(y);
    return code_row < 0 ? kCodeRows : code_row;
  }
  const std::vector<Rgb>& Kind(int kind) const { return kind == kCodeRows ? body_ : code_[kind]; }

 private:
  Geometry geometry_;
  std::vector<Rgb> body_;
  std::vector<Rgb> code_[kCodeRows];
};

// Mean luma of the middle half of a block, or -1 when it is empty.
int BlockLuma(const std::function<int(int, int)>& luma, int x0, int x1, int y0, int y1) {
  const int w = x1 - x0;
  const int h = y1 - y0;
  if (w <= 0 || h <= 0)
    return -1;
  // Dropping a quarter on each side keeps pixels blurred into a neighbouring block out of the
  // mean.
  int left = x0 + w / 4;
  int right = x1 - w / 4;
  int top = y0 + h / 4;
  int bottom = y1 - h / 4;
  if (right <= left)
    right = left + 1;
  if (bottom <= top)
    bottom = top + 1;
  // The step grows with the block, so a large picture costs no more than 11 samples per axis. A
  // block 40 wide has a middle of 20 pixels, a step of 3 and 7 samples.
  const int step_x = std::max(1, (right - left) / 6);
  const int step_y = std::max(1, (bottom - top) / 6);
  int sum = 0;
  int count = 0;
  for (int y = top; y < bottom; y += step_y) {
    for (int x = left; x < right; x += step_x) {
      sum += luma(x, y);
      ++count;
    }
  }
  return sum / count;
}

// Reads the code in one orientation. An unclear block, a wrong mark, a set spare bit or a check
// that does not match ends the attempt with the reading still as constructed; the fields are
// filled in only once everything has matched.
PatternReading ReadOriented(const Geometry& g,
                            const std::function<int(int, int)>& luma,
                            bool mirrored) {
  PatternReading reading;
  bool bits[kCodeRows][kColumns];
  for (int row = 0; row < kCodeRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      int x0 = g.ColumnBegin(column);
      int x1 = g.ColumnBegin(column + 1);
      if (mirrored) {
        // Reflects the half-open range [x0, x1) about the picture: at width 640, pixels 0 to 8
        // become 632 to 640. Columns keep their numbers, so the code below needs no second bit
        // order.
        const int left = g.width - x1;
        x1 = g.width - x0;
        x0 = left;
      }
      const int mean = BlockLuma(luma, x0, x1, g.RowBegin(row), g.RowBegin(row + 1));
      if (mean < 0 || (mean >= kBlackBelow && mean <= kWhiteAbove))
        return reading;
      bits[row][column] = mean > kWhiteAbove;
    }
    // The mark is not symmetric: column 0 is white and column 39 black. A proportional code read
    // the wrong way round therefore fails on its first row.
    if (!bits[row][0] || bits[row][1] || bits[row][kColumns - 2] || bits[row][kColumns - 1])
      return reading;
  }
  uint32_t words[3] = {0, 0, 0};
  for (int bit = 0; bit < kDataBits; ++bit) {
    const bool value = bits[bit / kDataColumns][2 + bit % kDataColumns];
    // The 12 spare bits must be black, which turns away some chance patterns before the check is
    // computed.
    if (bit >= 96) {
      if (value)
        return reading;
      continue;
    }
    if (value)
      words[bit / 32] |= 1u << (31 - bit % 32);
  }
  if (CheckValue(words[0], words[1]) != words[2])
    return reading;
  reading.found = true;
  reading.source_hash = words[0];
  reading.frame_number = words[1];
  reading.mirrored = mirrored;
  return reading;
}

// The size test comes first because it ensures that each block has at least one pixel and that the
// callback is asked only for positions inside the picture.
PatternReading ReadCode(int width,
                        int height,
                        CodeLayout layout,
                        const std::function<int(int, int)>& luma) {
  if (!FitsCode(width, height, layout))
    return {};
  const Geometry geometry{width, height, layout};
  PatternReading reading = ReadOriented(geometry, luma, false);
  if (!reading.found)
    reading = ReadOriented(geometry, luma, true);
  return reading;
}

// Lowest byte first: 54 in four bytes is 0x36, 0, 0, 0. The vector must already reach at + bytes,
// as nothing here grows it.
void PutLittleEndian(std::vector<uint8_t>* out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    (*out)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<uint32_t>(at[i]) << (8 * i);
  return value;
}

// The 14-byte file header and the 40-byte info header.
constexpr size_t kBmpHeaderSize = 54;

}  // namespace

// The code carries just this hash, so a reader can compare sources but not recover the string.
// Reading the bytes as unsigned char gives the same hash whether plain char is signed or not.
uint32_t SourceHash(const std::string& source) {
  // FNV-1a.
  uint32_t hash = 2166136261u;
  for (unsigned char c : source) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// The minimum is 320x24 for kJpegSafe and 40x24 otherwise, the latter being one pixel per block.
// Zero and negative sizes fail as well, so code that runs after this test may divide by the width.
bool FitsCode(int width, int height, CodeLayout layout) {
  if (layout == CodeLayout::kJpegSafe)
    return width >= kColumns * kJpegBlock && height >= kCodeRows * kJpegBlock;
  return width >= kColumns && height >= kRowsPerHeight;
}

namespace {

// Inside the ellipse centred in the picture, a quarter of its height high
// and a fifth of its width wide (radii), below the code rows.
bool InFace(int x, int y, int width, int height) {
  const double dx = (x - width / 2.0) / (width / 5.0);
  // With its centre at 0.6 of the height, the ellipse spans 0.35 to 0.85 of it. A proportional
  // code ends at 0.125.
  const double dy = (y - height * 0.6) / (height / 4.0);
  return dx * dx + dy * dy <= 1.0;
}

void DrawFace(uint32_t frame_number,
              int width,
              int height,
              uint8_t* y,
              int y_stride,
              uint8_t* u,
              int u_stride,
              uint8_t* v,
              int v_stride) {
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      if (!InFace(x, row, width, height))
        continue;
      // The noise is computed from position and frame number alone, so the same frame is drawn
      // identically each time while the texture changes from frame to frame.
      uint32_t seed = static_cast<uint32_t>(row * 7919 + x * 104729) ^ (frame_number * 2654435761u);
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) % 41) - 20;  // -20..20
      // The result stays between 145 and 185, so the cast loses nothing.
      y[static_cast<size_t>(row) * y_stride + x] = static_cast<uint8_t>(165 + noise);
    }
  }
  for (int row = 0; row < (height + 1) / 2; ++row) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      // Each chroma sample covers 2x2 pixels and follows the top left one.
      if (!InFace(2 * x, 2 * row, width, height))
        continue;
      u[static_cast<size_t>(row) * u_stride + x] = 105;
      v[static_cast<size_t>(row) * v_stride + x] = 155;
    }
  }
}

}  // namespace

// Arguments are checked before anything is written, so false leaves the planes untouched. Strides
// may exceed the row width; the padding bytes are not written.
bool DrawI420(const PatternSpec& spec,
              int width,
              int height,
              uint8_t* y,
              int y_stride,
              uint8_t* u,
              int u_stride,
              uint8_t* v,
              int v_stride) {
  // Rounded up so that an odd last column still has chroma: width 41 needs 21 samples.
  const int chroma_width = (width + 1) / 2;
  if (!FitsCode(width, height, spec.layout) || !y || !u || !v || y_stride < width ||
      u_stride < chroma_width || v_stride < chroma_width) {
    return false;
  }
  const Geometry geometry{width, height, spec.layout};
  const RowSet rows(spec, geometry);
  // Three code rows and the body make four kinds, so colours are converted for four rows rather
  // than for the whole height.
  constexpr int kKinds = kCodeRows + 1;
  std::vector<uint8_t> luma_rows[kKinds];
  std::vector<uint8_t> u_rows[kKinds];
  std::vector<uint8_t> v_rows[kKinds];
  for (int kind = 0; kind < kKinds; ++kind) {
    const std::vector<Rgb>& rgb = rows.Kind(kind);
    luma_rows[kind].resize(width);
    u_rows[kind].resize(chroma_width);
    v_rows[kind].resize(chroma_width);
    for (int x = 0; x < width; ++x)
      luma_rows[kind][x] = LumaOf(rgb[x].r, rgb[x].g, rgb[x].b);
    for (int cx = 0; cx < chroma_width; ++cx) {
      const Rgb& a = rgb[2 * cx];
      // At an odd width the last pixel has no right neighbour and is averaged with itself.
      const Rgb& b = rgb[std::min(2 * cx + 1, width - 1)];
      const int r = (a.r + b.r + 1) / 2;
      const int g = (a.g + b.g + 1) / 2;
      const int bl = (a.b + b.b + 1) / 2;
      u_rows[kind][cx] = BlueDifferenceOf(r, g, bl);
      v_rows[kind][cx] = RedDifferenceOf(r, g, bl);
    }
  }
  for (int row = 0; row < height; ++row)
    std::memcpy(y + static_cast<size_t>(row) * y_stride, luma_rows[rows.KindAt(row)].data(), width);
  for (int row = 0; row < (height + 1) / 2; ++row) {
    // Chroma comes from the even row of each pair, with no vertical averaging. This cannot disturb
    // the code, which is read from luma alone.
    const int kind = rows.KindAt(2 * row);
    std::memcpy(u + static_cast<size_t>(row) * u_stride, u_rows[kind].data(), chroma_width);
    std::memcpy(v + static_cast<size_t>(row) * v_stride, v_rows[kind].data(), chroma_width);
  }
  // Drawn last because it overwrites the copied rows. Its noise is therefore not reversed in a
  // mirrored picture.
  if (spec.face)
    DrawFace(spec.frame_number, width, height, y, y_stride, u, u_stride, v, v_stride);
  return true;
}

bool MakeI420(const PatternSpec& spec, int width, int height, I420Picture* picture) {
  // Checking the size before the resizes keeps a negative width or height from turning into a huge
  // size_t, and leaves the picture as it was on failure.
  if (!picture || !FitsCode(width, height, spec.layout))
    return false;
  picture->width = width;
  picture->height = height;
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  picture->y.resize(static_cast<size_t>(width) * height);
  picture->u.resize(chroma);
  picture->v.resize(chroma);
  return DrawI420(spec, width, height, picture->y.data(), picture->y_stride(), picture->u.data(),
                  picture->chroma_stride(), picture->v.data(), picture->chroma_stride());
}

// Writes rows top-down with the bytes of each pixel as blue, green, red, the order that 24-bit BMP
// files use and ReadRgb24 expects.
bool DrawRgb24(const PatternSpec& spec, int width, int height, uint8_t* data, int stride) {
  if (!FitsCode(width, height, spec.layout) || !data || stride < width * 3)
    return false;
  const RowSet rows(spec, Geometry{width, height, spec.layout});
  for (int row = 0; row < height; ++row) {
    const std::vector<Rgb>& rgb = rows.RowAt(row);
    uint8_t* out = data + static_cast<size_t>(row) * stride;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = rgb[x].b;
      out[3 * x + 1] = rgb[x].g;
      out[3 * x + 2] = rgb[x].r;
    }
  }
  return true;
}

std::vector<uint8_t> MakeBmp(const PatternSpec& spec, int width, int height) {
  if (!FitsCode(width, height, spec.layout))
    return {};
  // BMP rows are padded to a multiple of four bytes: width 41 needs 123 and takes 124.
  const int stride = (width * 3 + 3) / 4 * 4;
  const size_t pixels = static_cast<size_t>(stride) * height;
  // The zero fill also supplies the header fields not set below, among them the compression field
  // that ReadBmp requires to be 0, and the row padding.
  std::vector<uint8_t> file(kBmpHeaderSize + pixels, 0);
  file[0] = 'B';
  file[1] = 'M';
  PutLittleEndian(&file, 2, static_cast<uint32_t>(file.size()), 4);
  PutLittleEndian(&file, 10, kBmpHeaderSize, 4);
  PutLittleEndian(&file, 14, 40, 4);
  PutLittleEndian(&file, 18, static_cast<uint32_t>(width), 4);
  PutLittleEndian(&file, 22, static_cast<uint32_t>(height), 4);  // positive: bottom-up
  PutLittleEndian(&file, 26, 1, 2);
  PutLittleEndian(&file, 28, 24, 2);
  PutLittleEndian(&file, 34, static_cast<uint32_t>(pixels), 4);
  // DrawRgb24 refuses a negative stride, so the picture is drawn top-down first and its rows are
  // then copied in reverse order.
  std::vector<uint8_t> top_down(pixels);
  DrawRgb24(spec, width, height, top_down.data(), stride);
  for (int row = 0; row < height; ++row) {
    std::memcpy(&file[kBmpHeaderSize + static_cast<size_t>(height - 1 - row) * stride],
                &top_down[static_cast<size_t>(row) * stride], stride);
  }
  return file;
}

// The luma plane is enough, since the code is black and white.
PatternReading ReadI420(const uint8_t* y, int y_stride, int width, int height, CodeLayout layout) {
  if (!y || y_stride < width)
    return {};
  return ReadCode(width, height, layout, [&](int x, int row) {
    return static_cast<int>(y[static_cast<size_t>(row) * y_stride + x]);
  });
}

PatternReading ReadRgb24(const uint8_t* data, int stride, int width, int height, CodeLayout layout) {
  if (!data || stride < width * 3)
    return {};
  return ReadCode(width, height, layout, [&](int x, int row) {
    const uint8_t* p = data + static_cast<size_t>(row) * stride + 3 * x;
    return static_cast<int>(LumaOf(p[2], p[1], p[0]));
  });
}

PatternReading ReadBmp(const uint8_t* file, size_t size, CodeLayout layout) {
  if (!file || size < kBmpHeaderSize || file[0] != 'B' || file[1] != 'M')
    return {};
  const uint32_t offset = GetLittleEndian(file + 10, 4);
  const int32_t width = static_cast<int32_t>(GetLittleEndian(file + 18, 4));
  const int32_t raw_height = static_cast<int32_t>(GetLittleEndian(file + 22, 4));
  // Accepts uncompressed 24-bit pixels only. Bounding the height before it is negated below rules
  // out the one int32_t value that has no positive counterpart.
  if (GetLittleEndian(file + 28, 2) != 24 || GetLittleEndian(file + 30, 4) != 0 || width <= 0 ||
      width > 65536 || raw_height == 0 || raw_height < -65536 || raw_height > 65536) {
    return {};
  }
  const bool bottom_up = raw_height > 0;
  const int height = bottom_up ? raw_height : -raw_height;
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  // The offset is compared with the size before the subtraction, which would otherwise wrap.
  // Dividing by the stride avoids a product that could overflow: at width 41 and height 30, at
  // least 30 * 124 = 3720 bytes must follow the offset.
  if (offset < kBmpHeaderSize || offset > size || (size - offset) / stride < static_cast<size_t>(height))
    return {};
  const uint8_t* pixels = file + offset;
  return ReadCode(width, height, layout, [&](int x, int row) {
    // A negative height in the header marks rows stored top-down, which need no flip.
    const int stored = bottom_up ? height - 1 - row : row;
    const uint8_t* p = pixels + static_cast<size_t>(stored) * stride + 3 * x;
    return static_cast<int>(LumaOf(p[2], p[1], p[0]));
  });
}

}  // namespace test_pattern
}  // namespace platform
