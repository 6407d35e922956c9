// The one hand-over point for the second, smaller picture a live capturer can
// carry: producers (remote video, the sibling plug-in's frames, the student
// placeholder) push I420 frames into a ring of four slots, and the capturer's
// frame path composes the oldest unread one into its own frame at a corner.
#ifndef PLUGINS_LUMETH_DEFAULT_VIDEO_CACHE_H_
#define PLUGINS_LUMETH_DEFAULT_VIDEO_CACHE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumeth {

// A log line (level 0 debug ... 4 critical) for the pieces here that log.
using LogFunction = std::function<void(int level, const std::string& text)>;

class DefaultVideoCache {
 public:
  static constexpr int kCapacity = 4;

  static DefaultVideoCache& Instance();

  DefaultVideoCache();
  DefaultVideoCache(const DefaultVideoCache&) = delete;
  DefaultVideoCache& operator=(const DefaultVideoCache&) = delete;

  // Copies one frame into the next slot; a full ring drops it. Chroma planes
  // have (height + 1) / 2 rows. false when dropped.
  bool Push(const uint8_t* y,
            const uint8_t* u,
            const uint8_t* v,
            int width,
            int height,
            int y_stride,
            int u_stride,
            int v_stride,
            const std::string& stream_id);
  // Lays the oldest unread frame into the given frame (chroma strides are
  // half of |stride|) at the corner of the mode. A frame of another stream is
  // consumed undrawn; one that does not fit is skipped and stays unread. With
  // a chosen stream id the last unread frame stays, so it shows again in the
  // next frame until a newer one arrives.
  void Compose(uint8_t* y, uint8_t* u, uint8_t* v, int frame_width, int frame_height, int stride);
  bool HasUnread();

  void SetReferenceSize(int width, int height);
  int GetReferenceWidth();
  int GetReferenceHeight();
  // Empties the ring and the reference size; the chosen stream id and the
  // mode stay.
  void Clear();

  // Only frames of this stream are composed.
  void SetChosenStreamId(const std::string& stream_id);
  std::string GetChosenStreamId();
  // 0 top left, 1 top right, 2 bottom left, 3 bottom right.
  void SetMode(int mode) { mode_ = mode; }
  int GetMode() const { return mode_; }

  bool last_pushed_is_placeholder() const { return last_pushed_is_placeholder_; }
  void set_last_pushed_is_placeholder(bool value) { last_pushed_is_placeholder_ = value; }

  // The reference size of the placeholder's last rescale; process-wide.
  bool TakeRescaleSize(int width, int height);

 private:
  struct Slot {
    std::vector<uint8_t> y;
    std::vector<uint8_t> u;
    std::vector<uint8_t> v;
    int width = 0;
    int height = 0;
    int y_stride = 0;
    int u_stride = 0;
    int v_stride = 0;
    std::string stream_id;
  };

  std::mutex write_lock_;
  std::mutex slot_lock_;
  std::mutex reference_lock_;
  std::mutex chosen_lock_;
  int write_count_ = 0;  // under slot_lock_
  int read_count_ = 0;   // under slot_lock_
  std::unique_ptr<Slot> slots_[kCapacity];
  std::string chosen_stream_id_;  // under chosen_lock_
  int reference_width_ = 0;
  int reference_height_ = 0;
  int rescale_width_ = 0;   // under reference_lock_
  int rescale_height_ = 0;  // under reference_lock_
  std::atomic<int> mode_{0};
  std::atomic<bool> last_pushed_is_placeholder_{false};
};

// A frame of the sibling plug-in, one contiguous I420 buffer of width x
// height, scaled to the reference size's share of 1280 x 720 and pushed when
// its stream is the chosen one.
void AddDefaultVideo(DefaultVideoCache* cache,
                     const uint8_t* data,
                     int width,
                     int height,
                     const std::string& stream_id,
                     const LogFunction& log);

// The student placeholder of one capturer.
struct PlaceholderState {
  std::vector<uint8_t> picture;  // 320 x 240 I420, once read
  int type = 0;                  // 0 none, 1 or 2
  std::string stream_id;
};

// Reads picture_folder + "image/lianmai/<type>.yuv", scales it to the
// reference size's share and pushes it; then stores type and stream id.
void SetStudentVideoType(PlaceholderState* state,
                         DefaultVideoCache* cache,
                         const std::string& picture_folder,
                         const std::string& stream_id,
                         int type,
                         const LogFunction& log);
// Pushes the placeholder again when the reference size has changed since the
// last rescale, so that it follows the capturer's size.
void ScaleLastDefaultVideo(PlaceholderState* state,
                           DefaultVideoCache* cache,
                           const std::string& picture_folder,
                           const LogFunction& log);

// The watermarks, read anew from picture_folder + "image/watermark/" on every
// call: 0 when drawn, 1 when the picture is missing, short, or does not fit
// the frame (the frame is then untouched). Chroma strides are half of
// |stride|.
int DrawStandingOverlay(const std::string& picture_folder,
                        uint8_t* y,
                        uint8_t* u,
                        uint8_t* v,
                        int frame_width,
                        int frame_height,
                        int stride);
int DrawSitupOverlay(const std::string& picture_folder,
                     uint8_t* y,
                     uint8_t* u,
                     uint8_t* v,
                     int frame_width,
                     int frame_height,
                     int stride);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_DEFAULT_VIDEO_CACHE_H_
