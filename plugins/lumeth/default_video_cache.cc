/*
 * Passes small I420 pictures from producers to a capturer's frame through a ring of four slots,
 * and draws two watermark pictures straight into a frame. AddDefaultVideo and SetStudentVideoType
 * scale their picture to the reference size's share before they call Push; Compose later draws the
 * oldest unread slot into a corner. The ring, the reference size and the chosen stream id have
 * separate locks. A reference size must be set before the scaling producers can deliver, because a
 * size of zero makes their target empty and nothing is pushed.
 */
#include "plugins/lumeth/default_video_cache.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

#include "platform/base/whole_file.h"

namespace lumeth {
namespace {

constexpr int kPlaceholderWidth = 320;
constexpr int kPlaceholderHeight = 240;
// 76800 luma bytes and two chroma planes of 160 x 120, 19200 bytes each.
constexpr size_t kPlaceholderBytes = kPlaceholderWidth * kPlaceholderHeight * 3 / 2;  // 115200

// Rounds an odd size up, 213 to 214, so that the chroma planes are exactly half the luma size;
// zero stays zero.
int MakeEven(int value) {
  return value % 2 ? value + 1 : value;
}

// Scales a tight I420 picture to |width| x |height| (when it differs) and
// pushes it with tight strides.
void PushScaled(DefaultVideoCache* cache,
                const uint8_t* data,
                int source_width,
                int source_height,
                int width,
                int height,
                const std::string& stream_id,
                const LogFunction& log) {
  const int source_chroma_width = (source_width + 1) / 2;
  const uint8_t* source_u = data + static_cast<size_t>(source_width) * source_height;
  // The planes follow each other without gaps: for 320 x 240, U starts at byte 76800 and V at
  // 76800 + 160 * 120 = 96000.
  const uint8_t* source_v =
      source_u + static_cast<size_t>(source_chroma_width) * ((source_height + 1) / 2);
  // No scaled copy is needed here, since Push copies the planes into its slot before it returns.
  if (width == source_width && height == source_height) {
    cache->Push(data, source_u, source_v, width, height, width, source_chroma_width,
                source_chroma_width, stream_id);
    return;
  }
  // Reached with 0 while no reference size is set; the picture is then dropped.
  if (width <= 0 || height <= 0)
    return;
  const int chroma_width = (width + 1) / 2;
  const size_t chroma_bytes = static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  std::vector<uint8_t> y(static_cast<size_t>(width) * height);
  std::vector<uint8_t> u(chroma_bytes);
  std::vector<uint8_t> v(chroma_bytes);
  // kFilterNone picks single source pixels without blending them, the cheapest of libyuv's
  // filters.
  const int result = libyuv::I420Scale(data, source_width, source_u, source_chroma_width, source_v,
                                       source_chroma_width, source_width, source_height, y.data(),
                                       width, u.data(), chroma_width, v.data(), chroma_width,
                                       width, height, libyuv::kFilterNone);
  if (result != 0 && log)
    log(0, "[AddDefaultVideo] I420Scale result ==> " + std::to_string(result) + " ");
  cache->Push(y.data(), u.data(), v.data(), width, height, width, chroma_width, chroma_width,
              stream_id);
}

// Lays a picture onto a frame; |transparent| values are not written.
void Overlay(const uint8_t* source,
             int source_width,
             int rows,
             uint8_t* target,
             int target_stride,
             int x,
             int y,
             uint8_t transparent) {
  // Nothing is checked here; the caller must have made sure that the whole picture lies inside the
  // target. Source rows are tight, so the source width is also the step from row to row.
  for (int row = 0; row < rows; ++row) {
    const uint8_t* in = source + static_cast<size_t>(row) * source_width;
    uint8_t* out = target + static_cast<size_t>(y + row) * target_stride + x;
    for (int column = 0; column < source_width; ++column) {
      if (in[column] != transparent)
        out[column] = in[column];
    }
  }
}

// Rows drawn and rows stored are kept apart because they can differ: the standing picture stores
// 32 chroma rows and draws 31. The V plane's offset must use the stored count, or it would start
// one row early.
struct OverlayPicture {
  const char* file;
  int width;
  int height;
  int chroma_width;
  int chroma_height;  // rows laid on
  int chroma_rows_in_file;
};

// Every test and the file read come before the first write, so a result of 1 means that no plane
// was changed.
int DrawOverlay(const std::string& picture_folder,
                const OverlayPicture& picture,
                int x,
                int y,
                int chroma_x,
                int chroma_y,
                uint8_t* frame_y,
                uint8_t* frame_u,
                uint8_t* frame_v,
                int frame_width,
                int frame_height,
                int stride) {
  if (!frame_y || !frame_u || !frame_v)
    return 1;
  // The picture must lie inside the current frame, luma and chroma alike.
  const int frame_chroma_width = (frame_width + 1) / 2;
  const int frame_chroma_height = (frame_height + 1) / 2;
  if (x < 0 || y < 0 || x + picture.width > frame_width || y + picture.height > frame_height ||
      chroma_x + picture.chroma_width > frame_chroma_width ||
      chroma_y + picture.chroma_height > frame_chroma_height || stride < frame_width) {
    return 1;
  }
  std::string bytes;
  // Smallest size accepted; the standing picture needs 300 * 63 + 2 * 150 * 32 = 28500 bytes.
  // Bytes beyond that are ignored.
  const size_t luma = static_cast<size_t>(picture.width) * picture.height;
  const size_t chroma = static_cast<size_t>(picture.chroma_width) * picture.chroma_rows_in_file;
  if (!platform::base::ReadWholeFile(picture_folder + "image/watermark/" + picture.file, &bytes) ||
      bytes.size() < luma + 2 * chroma) {
    return 1;
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Luma 16 and chroma 128 leave the frame as it is. Each plane is tested by itself, so a pixel
  // can keep its luma and still get new chroma.
  Overlay(data, picture.width, picture.height, frame_y, stride, x, y, 16);
  Overlay(data + luma, picture.chroma_width, picture.chroma_height, frame_u, stride / 2, chroma_x,
          chroma_y, 128);
  Overlay(data + luma + chroma, picture.chroma_width, picture.chroma_height, frame_v, stride / 2,
          chroma_x, chroma_y, 128);
  return 0;
}

}  // namespace

DefaultVideoCache& DefaultVideoCache::Instance() {
  static DefaultVideoCache cache;
  return cache;
}

DefaultVideoCache::DefaultVideoCache() = default;

bool DefaultVideoCache::Push(const uint8_t* y,
                             const uint8_t* u,
                             const uint8_t* v,
                             int width,
                             int height,
                             int y_stride,
                             int u_stride,
                             int v_stride,
                             const std::string& stream_id) {
  const int chroma_width = (width + 1) / 2;
  // Strides may be wider than the picture but not narrower, as Compose reads full rows out of the
  // copied planes.
  if (!y || !u || !v || width <= 0 || height <= 0 || y_stride < width || u_stride < chroma_width ||
      v_stride < chroma_width) {
    return false;
  }
  const int chroma_rows = (height + 1) / 2;
  // Lock order is write_lock_, then slot_lock_. The other methods that touch the ring take
  // slot_lock_ alone, which keeps this order free of cycles.
  std::lock_guard<std::mutex> write_lock(write_lock_);
  std::lock_guard<std::mutex> slot_lock(slot_lock_);
  // Tested under the locks: two producers must not both see room for one.
  if (write_count_ == read_count_ + kCapacity)
    return false;
  // The mask replaces a modulo and needs kCapacity to be a power of two: count 5 lands in slot 5 &
  // 3 = 1.
  std::unique_ptr<Slot>& slot = slots_[write_count_ & (kCapacity - 1)];
  if (!slot)
    slot = std::make_unique<Slot>();
  // Rows are copied with their padding, so each source plane must be readable for its rows times
  // its stride, the last row included.
  slot->y.assign(y, y + static_cast<size_t>(height) * y_stride);
  slot->u.assign(u, u + static_cast<size_t>(chroma_rows) * u_stride);
  slot->v.assign(v, v + static_cast<size_t>(chroma_rows) * v_stride);
  slot->width = width;
  slot->height = height;
  slot->y_stride = y_stride;
  slot->u_stride = u_stride;
  slot->v_stride = v_stride;
  slot->stream_id = stream_id;
  ++write_count_;
  // Each stored frame clears the mark; a producer of placeholders has to set it again after its
  // push.
  last_pushed_is_placeholder_ = false;
  return true;
}

void DefaultVideoCache::Compose(uint8_t* y,
                                uint8_t* u,
                                uint8_t* v,
                                int frame_width,
                                int frame_height,
                                int stride) {
  // Copied before slot_lock_ is taken, so chosen_lock_ and slot_lock_ are never held together.
  const std::string chosen = GetChosenStreamId();
  const int mode = mode_;
  std::lock_guard<std::mutex> slot_lock(slot_lock_);
  if (read_count_ == write_count_)
    return;
  const Slot* slot = slots_[read_count_ & (kCapacity - 1)].get();
  if (!slot)
    return;
  if (slot->stream_id == chosen) {
    const int w = slot->width;
    const int h = slot->height;
    int x = 0;
    int top = 0;
    // A 320 x 240 picture in a 1280 x 720 frame starts at (960, 480) in mode 3. A mode outside 1
    // to 3 draws at the top left.
    if (mode == 1) {
      x = frame_width - w;
    } else if (mode == 2) {
      top = frame_height - h;
    } else if (mode == 3) {
      x = frame_width - w;
      top = frame_height - h;
    }
    // A frame that does not fit waits, unread, for a capturer frame it fits.
    if (!y || !u || !v || x < 0 || top < 0 || w > frame_width || h > frame_height ||
        stride < frame_width) {
      return;
    }
    // Copies only the visible width; the two strides differ, so source and target rows are
    // addressed separately.
    for (int row = 0; row < h; ++row) {
      std::memcpy(y + static_cast<size_t>(top + row) * stride + x,
                  &slot->y[static_cast<size_t>(row) * slot->y_stride], w);
    }
    const int chroma_stride = stride / 2;
    for (int row = 0; row < h / 2; ++row) {
      // Chroma positions are half the luma ones: for (960, 480) and stride 1280 the offset is 240
      // * 640 + 480 = 154080.
      const size_t at = static_cast<size_t>(top / 2 + row) * chroma_stride + x / 2;
      std::memcpy(u + at, &slot->u[static_cast<size_t>(row) * slot->u_stride], w / 2);
      std::memcpy(v + at, &slot->v[static_cast<size_t>(row) * slot->v_stride], w / 2);
    }
  }
  // With 5 written and 4 read the frame stays and is drawn again on the next call. Once a sixth
  // arrives, the old frame is drawn one more time and then counted as read. Without a chosen id
  // the last frame is consumed too.
  if (read_count_ + 1 == write_count_ && !chosen.empty())
    return;
  ++read_count_;
}

// Stays true after a frame was drawn if Compose keeps it as the last one for a chosen stream.
bool DefaultVideoCache::HasUnread() {
  std::lock_guard<std::mutex> slot_lock(slot_lock_);
  return read_count_ != write_count_;
}

void DefaultVideoCache::SetReferenceSize(int width, int height) {
  std::lock_guard<std::mutex> lock(reference_lock_);
  reference_width_ = width;
  reference_height_ = height;
}

int DefaultVideoCache::GetReferenceWidth() {
  std::lock_guard<std::mutex> lock(reference_lock_);
  return reference_width_;
}

int DefaultVideoCache::GetReferenceHeight() {
  std::lock_guard<std::mutex> lock(reference_lock_);
  return reference_height_;
}

void DefaultVideoCache::Clear() {
  {
    // The block ends before SetReferenceSize so that slot_lock_ and reference_lock_ are not
    // nested. Resetting the slots also frees their planes; Push allocates them anew.
    std::lock_guard<std::mutex> slot_lock(slot_lock_);
    write_count_ = 0;
    read_count_ = 0;
    for (auto& slot : slots_)
      slot.reset();
  }
  SetReferenceSize(0, 0);
}

void DefaultVideoCache::SetChosenStreamId(const std::string& stream_id) {
  std::lock_guard<std::mutex> lock(chosen_lock_);
  chosen_stream_id_ = stream_id;
}

std::string DefaultVideoCache::GetChosenStreamId() {
  std::lock_guard<std::mutex> lock(chosen_lock_);
  return chosen_stream_id_;
}

bool DefaultVideoCache::TakeRescaleSize(int width, int height) {
  // Comparing and storing under one lock means that of two callers bringing the same new size only
  // one gets true.
  std::lock_guard<std::mutex> lock(reference_lock_);
  if (width == rescale_width_ || height == rescale_height_)
    return false;
  rescale_width_ = width;
  rescale_height_ = height;
  return true;
}

void AddDefaultVideo(DefaultVideoCache* cache,
                     const uint8_t* data,
                     int width,
                     int height,
                     const std::string& stream_id,
                     const LogFunction& log) {
  // The empty id is refused explicitly, because it would equal a chosen id that was never set.
  if (!cache || !data || width <= 0 || height <= 0 || stream_id.empty() ||
      stream_id != cache->GetChosenStreamId()) {
    return;
  }
  // With a reference of 1920 x 1080, a 640 x 360 frame becomes 960 x 540. The fraction is cut
  // before rounding to even: width 320 at reference width 854 gives 213.5, then 213, then 214.
  const int target_width =
      MakeEven(static_cast<int>(width * static_cast<float>(cache->GetReferenceWidth()) / 1280.0f));
  const int target_height =
      MakeEven(static_cast<int>(height * static_cast<float>(cache->GetReferenceHeight()) / 720.0f));
  PushScaled(cache, data, width, height, target_width, target_height, stream_id, log);
}

void SetStudentVideoType(PlaceholderState* state,
                         DefaultVideoCache* cache,
                         const std::string& picture_folder,
                         const std::string& stream_id,
                         int type,
                         const LogFunction& log) {
  if (!state || !cache)
    return;
  // Other types, or an empty stream id, push nothing but are still recorded below; type 0 thereby
  // ends the rescaling in ScaleLastDefaultVideo.
  if (!stream_id.empty() && (type == 1 || type == 2)) {
    const std::string path =
        picture_folder + "image/lianmai/" + (type == 1 ? "1.yuv" : "2.yuv");
    if (log)
      log(0, "[LiveCaptureWrap::SetStudentVideoType] image_path:" + path);
    std::string bytes;
    // Only a whole picture is pushed: a short file would leave part of the
    // placeholder undefined.
    if (!platform::base::ReadWholeFile(path, &bytes) || bytes.size() < kPlaceholderBytes) {
      if (log)
        log(2, "not found image file!");
    } else {
      state->picture.assign(bytes.begin(), bytes.begin() + kPlaceholderBytes);
      // A quarter of the reference width and a third of its height: 1280 x 720 gives 320 x 240,
      // which needs no scaling, and 1920 x 1080 gives 480 x 360.
      const int width = MakeEven(static_cast<int>(cache->GetReferenceWidth() * 320 / 1280.0));
      const int height = MakeEven(static_cast<int>(cache->GetReferenceHeight() * 240 / 720.0));
      PushScaled(cache, state->picture.data(), kPlaceholderWidth, kPlaceholderHeight, width, height,
                 stream_id, log);
      // Must follow PushScaled, since a successful Push sets the mark to false.
      cache->set_last_pushed_is_placeholder(true);
    }
  }
  // Recorded even when the file could not be read; ScaleLastDefaultVideo later takes its type and
  // stream id from here.
  state->type = type;
  state->stream_id = stream_id;
}

void ScaleLastDefaultVideo(PlaceholderState* state,
                           DefaultVideoCache* cache,
                           const std::string& picture_folder,
                           const LogFunction& log) {
  // Once another producer's frame has been stored, the mark is false and the placeholder is not
  // pushed over it.
  if (!state || !cache || state->type <= 0 || !cache->last_pushed_is_placeholder())
    return;
  // Tested last because a true result also records the size; asked earlier, it could use up a
  // change for which nothing is then pushed.
  if (!cache->TakeRescaleSize(cache->GetReferenceWidth(), cache->GetReferenceHeight()))
    return;
  if (log)
    log(0, "[ScaleLastDefaultVideo] scale");
  const std::string stream_id = state->stream_id;
  SetStudentVideoType(state, cache, picture_folder, stream_id, state->type, log);
}

int DrawStandingOverlay(const std::string& picture_folder,
                        uint8_t* y,
                        uint8_t* u,
                        uint8_t* v,
                        int frame_width,
                        int frame_height,
                        int stride) {
  // The position follows the first frame of the process, as the capturer's
  // frames keep one size while it runs.
  static const int standing_x = frame_width - 328;
  // In a 1280 wide frame the picture starts at 1280 - 328 = 952 and ends at 1252, 28 pixels from
  // the right edge; its chroma starts at (476, 17). A first frame narrower than 328 gives a
  // negative position, which DrawOverlay refuses.
  static constexpr OverlayPicture kStanding = {"standing.yuv", 300, 63, 150, 31, 32};
  return DrawOverlay(picture_folder, kStanding, standing_x, 34, standing_x / 2, 17, y, u, v,
                     frame_width, frame_height, stride);
}

int DrawSitupOverlay(const std::string& picture_folder,
                     uint8_t* y,
                     uint8_t* u,
                     uint8_t* v,
                     int frame_width,
                     int frame_height,
                     int stride) {
  // The position is fixed at (98, 66), so the frame must be at least 98 + 658 = 756 wide and 66 +
  // 138 = 204 high; in a smaller one nothing is drawn and the result is 1.
  static constexpr OverlayPicture kSitup = {"situp.yuv", 658, 138, 329, 69, 69};
  return DrawOverlay(picture_folder, kSitup, 98, 66, 49, 33, y, u, v, frame_width, frame_height,
                     stride);
}

}  // namespace lumeth
