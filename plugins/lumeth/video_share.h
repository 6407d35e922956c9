// Combines the screen picture of one live screen capturer with the camera
// picture of the real-time path: a canvas with a background picture, the
// screen along its bottom and, in mode 2, a small camera "head" above it. The
// combined canvas replaces the frames of both paths.
#ifndef PLUGINS_LUMETH_VIDEO_SHARE_H_
#define PLUGINS_LUMETH_VIDEO_SHARE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

// A frame of the capture paths: it owns its planes. Chroma planes hold
// (height + 1) / 2 rows of their stride.
struct CaptureFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
  int y_stride = 0;
  int u_stride = 0;
  int v_stride = 0;
};

class VideoShare {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;

  // The modes of "isNeedCombine".
  enum Mode {
    kOff = -1,
    kScreenForCamera = 0,
    kScreenOnBackground = 1,
    kScreenAndHead = 2,
  };

  // The plug-in's object, reading its background from the program folder.
  static VideoShare& Instance();

  // |picture_folder| ends in "/"; the background is read from
  // "image/watermark/1280_900.yuv" under it the first time a canvas is made.
  explicit VideoShare(std::string picture_folder);
  virtual ~VideoShare();

  // Page methods.
  void SetIsNeedCombine(const std::string& params, Callback* callback);
  void GetIsNeedCombine(const std::string& params, Callback* callback);
  void SetCombinePadRGB(const std::string& params, Callback* callback);

  // One frame of a path: screen frames of the chosen capturer (is_screen),
  // camera frames of the real-time path (not is_screen). The frame may be
  // replaced by the combination. Events are sent after the combination lock
  // is released.
  void Combine(CaptureFrame* frame, bool is_screen);

  // Whether the background is scaled once per canvas size or for every frame
  // (the default); both give the same pixels.
  void set_background_cached(bool cached) {
    std::lock_guard<std::mutex> lock(combine_lock_);
    cache_background_ = cached;
    scaled_background_ = Picture();
  }

  int mode() const { return mode_; }
  int capturer_id() const { return capturer_id_; }
  // The pad colour as Y, U, V.
  void pad_yuv(int* y, int* u, int* v) const;
  // Y, U and V of an RGB colour, as the pad colour takes it.
  static void RgbToYuv(int r, int g, int b, int* y, int* u, int* v);

 private:
  struct Picture {
    std::vector<uint8_t> buffer;
    int width = 0;
    int height = 0;
    int y_stride = 0;
    int u_stride = 0;
    int v_stride = 0;
    uint8_t* y() { return buffer.data(); }
    uint8_t* u() { return buffer.data() + static_cast<size_t>(y_stride) * height; }
    uint8_t* v() {
      return u() + static_cast<size_t>(u_stride) * ((height + 1) / 2);
    }
  };
  struct PendingEvent {
    std::string name;
    std::string data;
  };

  void StoreCapture(const CaptureFrame& frame, std::vector<PendingEvent>* events);
  void StoreHead(const CaptureFrame& frame);
  void PrepareCanvas(std::vector<PendingEvent>* events);
  void UseCaptureAsFrame(CaptureFrame* frame);
  static void ReplaceFrame(Picture* picture, CaptureFrame* frame);
  static void Place(Picture* picture, Picture* canvas, int x, int y);

  const std::string picture_folder_;
  std::atomic<int> mode_{kOff};
  std::atomic<int> capturer_id_{0};
  std::atomic<uint64_t> pad_{0};  // Y, U and V in 16 bits each

  std::mutex combine_lock_;
  Picture head_;
  Picture capture_;
  Picture canvas_;
  bool background_read_ = false;
  std::vector<uint8_t> background_;
  bool cache_background_ = false;
  Picture scaled_background_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_VIDEO_SHARE_H_
