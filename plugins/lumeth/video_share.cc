/*
 * Merges the latest screen picture and the latest camera picture into one I420 frame, written over
 * the frame passed in. Combine first stores a copy of the incoming frame, as the capture or as the
 * reduced head, and goes on once both are held. Depending on the mode, it then gives the camera
 * frame the screen picture, or prepares a canvas, places the pictures on it and copies it back.
 * The page sets mode and pad colour through JSON methods, and Combine picks them up on a later
 * frame. The stored pictures are shared between the two sources and worked on under one lock;
 * events gathered there are sent after it is released.
 */
#include "plugins/lumeth/video_share.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <utility>

#include <json/json.h>

#include "platform/base/shown_text.h"
#include "platform/base/whole_file.h"
#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

// The background file has no header to give its size: these dimensions fix its plane offsets and
// the least length accepted.
constexpr int kBackgroundWidth = 1280;
constexpr int kBackgroundHeight = 900;
// Joined to the picture folder as it stands, so the folder must end in a separator.
constexpr char kBackgroundFile[] = "image/watermark/1280_900.yuv";

void Log(int level, const std::string& text) {
  MediaStreamEngine::GetInstance().Log(level, text);
}

// The three values in one word, so that a frame never sees half a change.
uint64_t PackPad(int y, int u, int v) {
  // Sixteen bits for each value, because RgbToYuv adds its offset after the cut to a byte and can
  // exceed 255.
  return static_cast<uint64_t>(y & 0xFFFF) << 32 | static_cast<uint64_t>(u & 0xFFFF) << 16 |
         static_cast<uint64_t>(v & 0xFFFF);
}

// Rounds up, so an odd last row has chroma too: 361 rows give 181.
int ChromaRows(int height) {
  return (height + 1) / 2;
}

// Reads the named integers of a JSON object; false when one is missing or
// not an integer.
bool ReadInts(const std::string& params,
              std::initializer_list<std::pair<const char*, int*>> fields) {
  // Fields are written one by one, so on false the earlier ones may already be changed. The
  // callers pass locals and drop them on failure.
  Json::Value value;
  if (!ParseJson(params, &value) || !value.isObject())
    return false;
  for (const auto& field : fields) {
    if (!value.isMember(field.first) || !value[field.first].isInt())
      return false;
    *field.second = value[field.first].asInt();
  }
  return true;
}

}  // namespace

VideoShare& VideoShare::Instance() {
  // Built on the first call, with the program's own folder as the place of the background picture.
  static VideoShare share(FolderOf(GetExePathAnsi()));
  return share;
}

// The pad starts as white, which is 235, 128, 128.
VideoShare::VideoShare(std::string picture_folder) : picture_folder_(std::move(picture_folder)) {
  int y, u, v;
  RgbToYuv(255, 255, 255, &y, &u, &v);
  pad_ = PackPad(y, u, v);
}

VideoShare::~VideoShare() = default;

// For pure red, u is -9562 >> 8 = -38, as a byte 218, plus 128 = 346. The excess over a byte goes
// when memset fills the plane, leaving 90.
void VideoShare::RgbToYuv(int r, int g, int b, int* y, int* u, int* v) {
  // The shift's low byte, then the offset. In 64 bits: a page may send any
  // int, and the sums of int products would overflow.
  const int64_t r64 = r, g64 = g, b64 = b;
  *y = static_cast<uint8_t>((66 * r64 + 129 * g64 + 25 * b64 + 128) >> 8) + 16;
  *u = static_cast<uint8_t>((-38 * r64 - 74 * g64 + 112 * b64 + 128) >> 8) + 128;
  *v = static_cast<uint8_t>((112 * r64 - 94 * g64 - 18 * b64 + 128) >> 8) + 128;
}

void VideoShare::pad_yuv(int* y, int* u, int* v) const {
  // One read of the packed word, so the three values belong to the same colour.
  const uint64_t pad = pad_;
  *y = static_cast<int>(pad >> 32 & 0xFFFF);
  *u = static_cast<int>(pad >> 16 & 0xFFFF);
  *v = static_cast<int>(pad & 0xFFFF);
}

void VideoShare::SetIsNeedCombine(const std::string& params, Callback* callback) {
  Log(0, "[VideoShare::SetIsNeedCombine] params: " + platform::base::ShownText(params));
  int mode = 0, id = 0;
  if (!ReadInts(params, {{"isNeedCombine", &mode}, {"id", &id}})) {
    const std::string text = "[VideoShare::SetIsNeedCombine] param error";
    Log(3, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  // Any integer is accepted as a mode; Combine does nothing for the ones it does not know. Both
  // fields have been parsed by now, so a refused call changes neither.
  mode_ = mode;
  capturer_id_ = id;
  scaffold::AnswerSuccess(callback, "");
}

void VideoShare::GetIsNeedCombine(const std::string&, Callback* callback) {
  // Read once, so the log and the answer show the same mode.
  const int mode = mode_;
  Json::Value answer(Json::objectValue);
  answer["isNeedCombine"] = mode;
  Log(0, "[VideoShare::GetIsNeedCombine] ret_params_str: " + std::to_string(mode));
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void VideoShare::SetCombinePadRGB(const std::string& params, Callback* callback) {
  Log(0, "[VideoShare::SetCombinePadRGB] params: " + platform::base::ShownText(params));
  int r = 0, g = 0, b = 0;
  if (!ReadInts(params, {{"r", &r}, {"g", &g}, {"b", &b}})) {
    const std::string text = "[VideoShare::SetCombinePadRGB] param error";
    Log(3, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  int y, u, v;
  RgbToYuv(r, g, b, &y, &u, &v);
  // Shows from the next canvas filled, and just where no background picture was loaded.
  pad_ = PackPad(y, u, v);
  scaffold::AnswerSuccess(callback, "");
}

void VideoShare::Combine(CaptureFrame* frame, bool is_screen) {
  // Read once, so a change by the page during the call cannot mix two modes in one frame.
  const int mode = mode_;
  if (mode == kOff || !frame || frame->width <= 0 || frame->height <= 0)
    return;
  // Gathered under the lock and sent after it, so that no host code runs while combine_lock_ is
  // held.
  std::vector<PendingEvent> events;
  {
    std::lock_guard<std::mutex> lock(combine_lock_);
    if (is_screen)
      StoreCapture(*frame, &events);
    else
      StoreHead(*frame);
    // Until both pictures are stored the frame goes back as it came.
    if (!head_.buffer.empty() && !capture_.buffer.empty()) {
      switch (mode) {
        // Screen frames pass unchanged in this mode; camera frames become the screen picture.
        case kScreenForCamera:
          if (!is_screen)
            UseCaptureAsFrame(frame);
          break;
        case kScreenOnBackground:
        case kScreenAndHead:
          // Repaints the whole canvas for each frame, which wipes the pictures placed for the one
          // before.
          PrepareCanvas(&events);
          // The head's height counts in both modes, even where no head is drawn. With 136 + 850 >
          // 900 the frame is left alone.
          if (canvas_.height < head_.height + capture_.height)
            break;
          if (mode == kScreenAndHead) {
            // The left margin is 12 at a width of 1280 and shrinks or grows with the canvas; 641
            // gives 6. The head is centred in the strip above the screen picture: (900 - 136 -
            // 720) / 2 = 22.
            Place(&head_, &canvas_, canvas_.width * 12 / 1280,
                  (canvas_.height - head_.height - capture_.height) / 2);
          }
          // The screen sits on the lower edge, here from row 180. The check above guarantees that
          // the head ends at or before that row.
          Place(&capture_, &canvas_, 0, canvas_.height - capture_.height);
          ReplaceFrame(&canvas_, frame);
          break;
        default:
          // Other modes combine nothing.
          break;
      }
    }
  }
  for (const PendingEvent& event : events)
    MediaStreamEngine::GetInstance().NotifyEvent(event.name, event.data);
}

void VideoShare::StoreCapture(const CaptureFrame& frame, std::vector<PendingEvent>* events) {
  const bool resized = frame.width != capture_.width || frame.height != capture_.height;
  if (resized) {
    // Built before the new size is stored, so the page gets the old one, 0x0 for the first screen.
    Json::Value data(Json::objectValue);
    data["width"] = capture_.width;
    data["height"] = capture_.height;
    events->push_back({"beforeCombineCapInfoMsg", StyledJson(data)});
  }
  // A change of stride alone needs a new layout as well, but sends no event.
  if (resized || frame.y_stride != capture_.y_stride || frame.u_stride != capture_.u_stride ||
      frame.v_stride != capture_.v_stride) {
    capture_.width = frame.width;
    capture_.height = frame.height;
    capture_.y_stride = frame.y_stride;
    capture_.u_stride = frame.u_stride;
    capture_.v_stride = frame.v_stride;
    capture_.buffer.assign(static_cast<size_t>(frame.y_stride) * frame.height +
                               static_cast<size_t>(frame.u_stride + frame.v_stride) *
                                   ChromaRows(frame.height),
                           0);
  } else {
    // Cleared so that a plane shorter than its stride and rows promise leaves zeros, not parts of
    // the last picture.
    std::fill(capture_.buffer.begin(), capture_.buffer.end(), 0);
  }
  // Copies no more than the vector holds, whatever size the strides call for.
  auto copy = [](const std::vector<uint8_t>& from, uint8_t* to, size_t size) {
    memcpy(to, from.data(), std::min(size, from.size()));
  };
  copy(frame.y, capture_.y(), static_cast<size_t>(frame.y_stride) * frame.height);
  copy(frame.u, capture_.u(), static_cast<size_t>(frame.u_stride) * ChromaRows(frame.height));
  copy(frame.v, capture_.v(), static_cast<size_t>(frame.v_stride) * ChromaRows(frame.height));
}

void VideoShare::StoreHead(const CaptureFrame& frame) {
  // Taken from the stored screen's stride, padding included: 1280 gives 176. A stride of 7 or less
  // gives 0, and then the camera frame is not stored.
  const int target = capture_.y_stride * 176 / 1280;
  if (target == 0)
    return;
  // A camera this close to the target keeps its own size and is copied without scaling.
  const bool own_size = std::abs(target - frame.y_stride) <= 5;
  int width, height;
  if (own_size) {
    width = frame.y_stride;
    height = frame.height;
  } else {
    width = (target + 3) / 4 * 4;
    // The height follows 176:132. A target of 187 gives 141, then 146 / 4 * 4 = 144; a target of
    // 176 gives 132, which goes up to 136.
    height = ((target * 132 + 175) / 176 + 5) / 4 * 4;
  }
  if (width != head_.width || height != head_.height) {
    head_.width = width;
    head_.height = height;
    head_.y_stride = width;
    head_.u_stride = head_.v_stride = (width + 1) / 2;
    head_.buffer.assign(static_cast<size_t>(width) * height +
                            static_cast<size_t>(head_.u_stride) * 2 * ChromaRows(height),
                        0);
  }
  const size_t chroma_needed = static_cast<size_t>(frame.u_stride) * ChromaRows(frame.height);
  // libyuv gets bare pointers and cannot see where a vector ends, so a short luma plane stops here
  // and the frame's pixels are not used.
  if (frame.y.size() < static_cast<size_t>(frame.y_stride) * frame.height ||
      frame.u.size() < chroma_needed || frame.v.size() < chroma_needed) {
    return;
  }
  if (own_size) {
    // The source's padding is part of the head picture.
    libyuv::I420Copy(frame.y.data(), frame.y_stride, frame.u.data(), frame.u_stride,
                     frame.v.data(), frame.v_stride, head_.y(), head_.y_stride, head_.u(),
                     head_.u_stride, head_.v(), head_.v_stride,
                     std::min(width, 2 * frame.u_stride), height);
  } else {
    // The source width is held to twice the chroma stride: with strides of 101 and 50, a width of
    // 101 would need 51 chroma bytes a row, so 100 is used.
    libyuv::I420Scale(frame.y.data(), frame.y_stride, frame.u.data(), frame.u_stride,
                      frame.v.data(), frame.v_stride, std::min(frame.y_stride, 2 * frame.u_stride),
                      frame.height, head_.y(), head_.y_stride, head_.u(), head_.u_stride,
                      head_.v(), head_.v_stride, width, height, libyuv::kFilterBox);
  }
}

void VideoShare::PrepareCanvas(std::vector<PendingEvent>* events) {
  const int width = capture_.width;
  // Keeps 1280:900 and rounds up, then up again to a multiple of 4: 1366 gives 961, then 964. The
  // screen's own height plays no part; Combine checks afterwards whether it fits.
  const int height = ((width * 900 + 1279) / 1280 + 3) / 4 * 4;
  if (width != canvas_.width || height != canvas_.height) {
    canvas_.width = width;
    canvas_.height = height;
    canvas_.y_stride = width;
    canvas_.u_stride = canvas_.v_stride = (width + 1) / 2;
    canvas_.buffer.assign(static_cast<size_t>(width) * height +
                              static_cast<size_t>(canvas_.u_stride) * 2 * ChromaRows(height),
                          0);
    // Sent when the canvas changes size; a new head size alone sends nothing.
    Json::Value data(Json::objectValue);
    data["head_width"] = head_.width;
    data["head_height"] = head_.height;
    data["cap_width"] = capture_.width;
    data["cap_height"] = capture_.height;
    data["combine_width"] = width;
    data["combine_height"] = height;
    events->push_back({"afterCombineInfoMsg", StyledJson(data)});
  }
  if (!background_read_) {
    // Set before the read, so a missing or short file is not tried again for each frame. Bytes
    // beyond kSize are ignored.
    background_read_ = true;
    std::string bytes;
    constexpr size_t kSize = kBackgroundWidth * kBackgroundHeight * 3 / 2;
    if (platform::base::ReadWholeFile(picture_folder_ + kBackgroundFile, &bytes) &&
        bytes.size() >= kSize) {
      background_.assign(bytes.begin(), bytes.begin() + kSize);
    }
  }
  if (!background_.empty()) {
    // The planes follow each other: luma from 0, U from 1152000, V from 1440000.
    const uint8_t* y = background_.data();
    const uint8_t* u = y + kBackgroundWidth * kBackgroundHeight;
    const uint8_t* v = u + kBackgroundWidth / 2 * kBackgroundHeight / 2;
    // Scaled for every frame, or once per canvas size and copied for each
    // frame: the same pixels. The benchmark finds the copy no cheaper than
    // the box scale, so scaling every frame is the default.
    Picture* target = cache_background_ ? &scaled_background_ : &canvas_;
    // Size is the whole key of the cache, since the background does not change once read.
    if (!cache_background_ || scaled_background_.width != width ||
        scaled_background_.height != height) {
      if (cache_background_) {
        scaled_background_.width = width;
        scaled_background_.height = height;
        scaled_background_.y_stride = canvas_.y_stride;
        scaled_background_.u_stride = canvas_.u_stride;
        scaled_background_.v_stride = canvas_.v_stride;
        scaled_background_.buffer.assign(canvas_.buffer.size(), 0);
      }
      libyuv::I420Scale(y, kBackgroundWidth, u, kBackgroundWidth / 2, v, kBackgroundWidth / 2,
                        kBackgroundWidth, kBackgroundHeight, target->y(), target->y_stride,
                        target->u(), target->u_stride, target->v(), target->v_stride, width,
                        height, libyuv::kFilterBox);
    }
    // Copied, not drawn on directly: Place writes into canvas_, and the scaled background must
    // stay free of those pictures.
    if (cache_background_)
      canvas_.buffer = scaled_background_.buffer;
    return;
  }
  // Without a background the canvas shows the pad colour: zero bytes would
  // show as green.
  int pad_y, pad_u, pad_v;
  pad_yuv(&pad_y, &pad_u, &pad_v);
  const size_t chroma = static_cast<size_t>(canvas_.u_stride) * ChromaRows(height);
  // The luma stride equals the width on this canvas, so width * height covers the whole plane.
  memset(canvas_.y(), pad_y, static_cast<size_t>(width) * height);
  memset(canvas_.u(), pad_u, chroma);
  memset(canvas_.v(), pad_v, chroma);
}

// Clips the picture at the canvas's right and lower edges; a start outside the canvas draws
// nothing.
void VideoShare::Place(Picture* picture, Picture* canvas, int x, int y) {
  if (x < 0 || y < 0 || x >= canvas->width || y >= canvas->height)
    return;
  const int width = std::min(picture->width, canvas->width - x);
  const int height = std::min(picture->height, canvas->height - y);
  libyuv::CopyPlane(picture->y(), picture->y_stride,
                    canvas->y() + static_cast<size_t>(y) * canvas->y_stride + x,
                    canvas->y_stride, width, height);
  // Chroma positions are halved and rounded down, and the extent is cut to what is left of the
  // plane. A 361-row screen at row 91 of a 452-row canvas starts at chroma row 45 and gets
  // min(181, 226 - 45) = 181 rows.
  const int chroma_width = std::min((width + 1) / 2, canvas->u_stride - x / 2);
  const int chroma_height = std::min(ChromaRows(height), ChromaRows(canvas->height) - y / 2);
  // One offset serves both U and V, which holds because PrepareCanvas gives them the same stride.
  const size_t at_u = static_cast<size_t>(y / 2) * canvas->u_stride + x / 2;
  libyuv::CopyPlane(picture->u(), picture->u_stride, canvas->u() + at_u, canvas->u_stride,
                    chroma_width, chroma_height);
  libyuv::CopyPlane(picture->v(), picture->v_stride, canvas->v() + at_u, canvas->v_stride,
                    chroma_width, chroma_height);
}

// Copies the pixels, so the frame shares no memory with the stored picture. Sizes and strides
// change along with the planes: a 640x480 camera frame can leave as 1280x900.
void VideoShare::ReplaceFrame(Picture* picture, CaptureFrame* frame) {
  const size_t luma = static_cast<size_t>(picture->y_stride) * picture->height;
  const size_t u_size = static_cast<size_t>(picture->u_stride) * ChromaRows(picture->height);
  const size_t v_size = static_cast<size_t>(picture->v_stride) * ChromaRows(picture->height);
  frame->y.assign(picture->y(), picture->y() + luma);
  frame->u.assign(picture->u(), picture->u() + u_size);
  frame->v.assign(picture->v(), picture->v() + v_size);
  frame->width = picture->width;
  frame->height = picture->height;
  frame->y_stride = picture->y_stride;
  frame->u_stride = picture->u_stride;
  frame->v_stride = picture->v_stride;
}

void VideoShare::UseCaptureAsFrame(CaptureFrame* frame) {
  // Passes on the screen's own size and strides, with no canvas and no pad.
  ReplaceFrame(&capture_, frame);
}

}  // namespace lumeth
