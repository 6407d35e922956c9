// The reader of a page call's parameter text: a JSON object whose members are
// tested for presence first and type second, so that jsoncpp's throwing
// conversions never see a value of the wrong type. The first failed read
// makes every later read fail too, so a chain of reads needs one test.
#ifndef PLUGINS_LUMETH_PAGE_PARAMS_H_
#define PLUGINS_LUMETH_PAGE_PARAMS_H_

#include <string>

#include <json/json.h>

namespace lumeth {

// What a camera or a screen can be and what a capturer can make. A page
// number beyond them is a parameter error like any other bad parameter, so
// that no size, scope or rate of a page reaches an allocation or a frame
// loop unchecked. A size of 0 leaves the source's own; X coordinates are
// 16-bit.
constexpr int kMaxVideoSide = 16384;
constexpr int kMaxFrameRate = 60;
constexpr int kMaxCoordinate = 32767;
// Pixels a second a capturer may be asked for: a 4K camera or screen at 30
// frames a second, the most a real capturer delivers. Each side and the rate
// alone within their bounds still allowed 16384 x 16384 at 60 fps, which
// took 600 MB and a core per capturer and starved its preview.
constexpr long long kMaxPixelRate = 3840LL * 2160 * 30;
// The pixels of the picture a player scales every frame it receives to: a 4K
// picture, which at the 30 frames a second a stream brings is the pixel rate
// above. Each side within its own bound let a player scale to 16384 x 16384.
constexpr long long kMaxScaledPixels = 3840LL * 2160;
// Bit rates up to 100 Mbit/s; the statistics come every 0.1 s to 1 hour;
// a player buffers at most a minute.
constexpr int kMaxBitRate = 100000000;
constexpr int kMinStatisticsMs = 100;
constexpr int kMaxStatisticsMs = 3600000;
constexpr int kMaxBufferMs = 60000;
constexpr int kMaxGopSeconds = 3600;

class PageParams {
 public:
  explicit PageParams(const std::string& text);

  bool ok() const { return ok_; }
  bool Has(const char* key) const { return ok_ && value_.isMember(key); }

  bool Int(const char* key, int* out);
  // An integer within [low, high].
  bool IntIn(const char* key, int low, int high, int* out);
  // A video side in [0, kMaxVideoSide], a frame rate in [1, kMaxFrameRate],
  // a screen coordinate in [-kMaxCoordinate, kMaxCoordinate].
  bool Size(const char* key, int* out) { return IntIn(key, 0, kMaxVideoSide, out); }
  bool Rate(const char* key, int* out) { return IntIn(key, 1, kMaxFrameRate, out); }
  // Size(width_key), Size(height_key) and Rate(rate_key), then their product
  // within kMaxPixelRate.
  bool SizeAndRate(const char* width_key,
                   const char* height_key,
                   const char* rate_key,
                   int* width,
                   int* height,
                   int* rate);
  bool Coordinate(const char* key, int* out) {
    return IntIn(key, -kMaxCoordinate, kMaxCoordinate, out);
  }
  bool Bool(const char* key, bool* out);
  bool String(const char* key, std::string* out);
  bool Array(const char* key, Json::Value* out);
  // A number of any kind, read as a float: the values read "without a type
  // test" still refuse what is not a number, and one beyond a float's range.
  bool Float(const char* key, float* out);
  // Any value but an object or an array, in its text form.
  bool Text(const char* key, std::string* out);
  // As Text, but a missing member gives "".
  bool OptionalText(const char* key, std::string* out);

  // A member read without a type test, whatever reads failed before: 0 or
  // "" when it is missing or of another type.
  int LooseInt(const char* key) const;
  std::string LooseText(const char* key) const;

  const Json::Value& value() const { return value_; }

 private:
  Json::Value value_;
  bool ok_ = false;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_PAGE_PARAMS_H_
