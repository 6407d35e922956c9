// Writes the program-folder pictures of the media plug-in into the folder
// given as the only argument: the two watermarks, the camera-head background
// and the two student placeholders, all I420. The watermarks keep luma 16 and
// chroma 128 where they are transparent.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Picture {
  int width;
  int height;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
  Picture(int w, int h, uint8_t luma, uint8_t blue, uint8_t red)
      : width(w),
        height(h),
        y(static_cast<size_t>(w) * h, luma),
        u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), blue),
        v(u.size(), red) {}
  void Fill(int x0, int y0, int x1, int y1, uint8_t luma, uint8_t blue, uint8_t red) {
    for (int row = y0; row < y1 && row < height; ++row) {
      for (int x = x0; x < x1 && x < width; ++x) {
        y[static_cast<size_t>(row) * width + x] = luma;
        const size_t chroma = static_cast<size_t>(row / 2) * ((width + 1) / 2) + x / 2;
        u[chroma] = blue;
        v[chroma] = red;
      }
    }
  }
};

bool Write(const std::string& path, const Picture& picture) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  bool ok = std::fwrite(picture.y.data(), 1, picture.y.size(), file) == picture.y.size() &&
            std::fwrite(picture.u.data(), 1, picture.u.size(), file) == picture.u.size() &&
            std::fwrite(picture.v.data(), 1, picture.v.size(), file) == picture.v.size();
  return std::fclose(file) == 0 && ok;
}

// A transparent watermark with a light frame and a row of light blocks.
Picture Watermark(int width, int height) {
  Picture picture(width, height, 16, 128, 128);
  const int border = height / 10 + 1;
  picture.Fill(0, 0, width, border, 235, 128, 128);
  picture.Fill(0, height - border, width, height, 235, 128, 128);
  picture.Fill(0, 0, border, height, 235, 128, 128);
  picture.Fill(width - border, 0, width, height, 235, 128, 128);
  for (int x = 3 * border; x + 2 * border < width - 2 * border; x += 4 * border)
    picture.Fill(x, 3 * border, x + 2 * border, height - 3 * border, 200, 110, 150);
  return picture;
}

// A student placeholder: a calm background with a head and shoulders.
Picture Placeholder(uint8_t background_luma) {
  Picture picture(320, 240, background_luma, 140, 120);
  picture.Fill(130, 60, 190, 130, 180, 110, 150);   // head
  picture.Fill(90, 140, 230, 240, 120, 150, 110);   // shoulders
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  for (const std::string& folder : {root + "/image", root + "/image/watermark",
                                    root + "/image/lianmai"}) {
    mkdir(folder.c_str(), 0755);
  }
  Picture background(1280, 900, 60, 150, 110);
  background.Fill(0, 0, 1280, 40, 90, 140, 120);
  const bool ok = Write(root + "/image/watermark/standing.yuv", Watermark(300, 63)) &&
                  Write(root + "/image/watermark/situp.yuv", Watermark(658, 138)) &&
                  Write(root + "/image/watermark/1280_900.yuv", background) &&
                  Write(root + "/image/lianmai/1.yuv", Placeholder(90)) &&
                  Write(root + "/image/lianmai/2.yuv", Placeholder(150));
  if (!ok) {
    std::perror("writing the pictures");
    return 1;
  }
  return 0;
}
