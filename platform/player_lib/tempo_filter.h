// Changes the tempo of the player's sound (16-bit stereo at 48 kHz) without
// changing its pitch: FFmpeg's atempo filter, chained where the speed is
// beyond what one filter does well.
#ifndef PLATFORM_PLAYER_LIB_TEMPO_FILTER_H_
#define PLATFORM_PLAYER_LIB_TEMPO_FILTER_H_

#include <cstdint>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

namespace kxplayer {

class TempoFilter {
 public:
  static constexpr int kOk = 0;
  static constexpr int kFailed = -1;

  TempoFilter() = default;
  ~TempoFilter();
  TempoFilter(const TempoFilter&) = delete;
  TempoFilter& operator=(const TempoFilter&) = delete;

  // Builds the filter for |speed| (above 0; 2 plays twice as fast), dropping
  // what an earlier one held.
  int Open(double speed);
  void Close();
  bool is_open() const { return graph_ != nullptr; }
  double speed() const { return speed_; }
  // Feeds interleaved |samples| and appends to |out| what the filter gives
  // back (it holds some sound back, so |out| lags what went in).
  int Process(const std::vector<int16_t>& samples, std::vector<int16_t>* out);

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* frame_ = nullptr;
  double speed_ = 1.0;
  int64_t samples_in_ = 0;  // per channel, the time stamps of the input
};

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_TEMPO_FILTER_H_
