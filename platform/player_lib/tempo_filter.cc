/*
 * Runs 16-bit stereo sound through an FFmpeg filter graph that changes its tempo. Open builds the
 * graph as a buffer source, one or more atempo stages, a format conversion and a buffer sink.
 * Process then copies samples into a frame, pushes it into the source and drains what the sink has
 * ready. One frame serves both directions, so it is emptied between uses. Process fails until Open
 * has succeeded.
 */
#include "platform/player_lib/tempo_filter.h"

#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "platform/player_lib/audio_output.h"

namespace kxplayer {

namespace {

// One atempo stage keeps to this range; faster or slower speeds chain stages.
constexpr double kStageMin = 0.5;
constexpr double kStageMax = 2.0;

// Splits the speed into factors whose product is the speed: 5 gives 2, 2 and 1.25, and 0.3 gives
// 0.5 and 0.6. The speed must be finite and above 0, or a loop would never end.
std::string TempoChain(double speed) {
  std::string chain;
  double rest = speed;
  auto add = [&chain](double factor) {
    if (!chain.empty())
      chain += ",";
    chain += "atempo=" + std::to_string(factor);
  };
  while (rest > kStageMax) {
    add(kStageMax);
    rest /= kStageMax;
  }
  while (rest < kStageMin) {
    add(kStageMin);
    rest /= kStageMin;
  }
  add(rest);
  return chain;
}

}  // namespace

TempoFilter::~TempoFilter() {
  Close();
}

void TempoFilter::Close() {
  avfilter_graph_free(&graph_);
  // The graph owns both filter contexts and has freed them, so they are only cleared here.
  source_ = sink_ = nullptr;
  av_frame_free(&frame_);
  samples_in_ = 0;
}

int TempoFilter::Open(double speed) {
  Close();
  // Written as a negation so that NaN is refused too.
  if (!(speed > 0) || !std::isfinite(speed))
    return kFailed;
  speed_ = speed;
  graph_ = avfilter_graph_alloc();
  frame_ = av_frame_alloc();
  if (!graph_ || !frame_) {
    Close();
    return kFailed;
  }
  // The filters run on the player's thread; none of their own.
  graph_->nb_threads = 1;
  const std::string source_arguments = "sample_rate=" + std::to_string(kAudioRate) +
                                       ":sample_fmt=s16:channel_layout=stereo:time_base=1/" +
                                       std::to_string(kAudioRate);
  const std::string description = TempoChain(speed) + ",aformat=sample_fmts=s16:sample_rates=" +
                                  std::to_string(kAudioRate) + ":channel_layouts=stereo";
  // Named from the outside of the chain: outputs is the source's open end, which feeds the chain,
  // and inputs is the sink's.
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  bool built =
      outputs && inputs &&
      avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in",
                                   source_arguments.c_str(), nullptr, graph_) >= 0 &&
      avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                   nullptr, graph_) >= 0;
  if (built) {
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    built = avfilter_graph_parse_ptr(graph_, description.c_str(), &inputs, &outputs, nullptr) >= 0 &&
            avfilter_graph_config(graph_, nullptr) >= 0;
  }
  // Parsing may leave entries in either list, so both are freed on success and failure alike.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (!built) {
    Close();
    return kFailed;
  }
  return kOk;
}

int TempoFilter::Process(const std::vector<int16_t>& samples, std::vector<int16_t>* out) {
  if (!graph_)
    return kFailed;
  const int count = static_cast<int>(samples.size() / kAudioChannels);
  if (count > 0) {
    av_frame_unref(frame_);
    frame_->format = AV_SAMPLE_FMT_S16;
    frame_->sample_rate = kAudioRate;
    frame_->nb_samples = count;
    av_channel_layout_default(&frame_->ch_layout, kAudioChannels);
    // The time base is one sample, so blocks of 960 are stamped 0, 960, 1920.
    frame_->pts = samples_in_;
    if (av_frame_get_buffer(frame_, 0) < 0)
      return kFailed;
    std::memcpy(frame_->data[0], samples.data(),
                static_cast<size_t>(count) * kAudioChannels * sizeof(int16_t));
    samples_in_ += count;
    // The source takes its own reference, leaving this frame free for reuse below.
    if (av_buffersrc_add_frame_flags(source_, frame_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      return kFailed;
    av_frame_unref(frame_);
  }
  // A negative result normally means the filter needs more input, so it ends the loop without
  // being a failure.
  while (av_buffersink_get_frame(sink_, frame_) >= 0) {
    const size_t values = static_cast<size_t>(frame_->nb_samples) * kAudioChannels;
    const int16_t* data = reinterpret_cast<const int16_t*>(frame_->data[0]);
    out->insert(out->end(), data, data + values);
    av_frame_unref(frame_);
  }
  return kOk;
}

}  // namespace kxplayer
