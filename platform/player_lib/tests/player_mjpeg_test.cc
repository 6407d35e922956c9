// The player library over MJPEG streams whose pictures hold the bytes of
// picture markers inside their segments: FFmpeg's own and the test pattern's
// pictures.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "platform/player_lib/tests/player_recorder.h"
#include "testing/http/http_test_server.h"
#include "testing/media/test_media.h"

namespace kxplayer_test {
namespace {

constexpr int kFile = 7;

class PlayerMjpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kxplayer::script::Reset();
    kxplayer::script::SetClockScale(8);
    kxplayer::script::SetFetchTimeoutMs(5000);
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
  }
  void TearDown() override {
    jwHlsPreloadStop();
    jwSetHlsCache("", 0);
    EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
  }

  JWMediaPlayer* NewPlayer(PlayerRecorder* recorder) {
    JWMediaPlayer* player = jw_createJWMediaPlayer();
    recorder->Attach(player);
    return player;
  }

  zarn_testing::HttpTestServer server_;
};

// Where each picture of a stream holds the bytes of an end marker: in a
// comment put in right after its start, or in its quantisation table (the
// last two values of the first table, for frequencies a flat picture has
// none of, made 255 and 217).
enum class MarkerIn { kComment, kTable };

// |count| JPEG pictures of FFmpeg's own encoder (not the test pattern's),
// each one flat grey at 20 + 20 * its number, as one MJPEG stream, each
// holding an end marker |where|.
std::string MjpegOfFlatPictures(int count, MarkerIn where) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec)
    return std::string();
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = 96;
  context->height = 64;
  context->pix_fmt = AV_PIX_FMT_YUVJ420P;
  context->time_base = AVRational{1, 25};
  std::string stream;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (avcodec_open2(context, codec, nullptr) == 0) {
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    av_frame_get_buffer(frame, 0);
    const std::string comment(
        "\xFF\xFE\x00\x0B"
        "end\xFF\xD9"
        "here",
        13);
    for (int i = 0; i < count; ++i) {
      av_frame_make_writable(frame);
      for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? frame->height : frame->height / 2;
        for (int row = 0; row < rows; ++row)
          memset(frame->data[plane] + row * frame->linesize[plane], plane == 0 ? 20 + 20 * i : 128,
                 static_cast<size_t>(frame->linesize[plane]));
      }
      frame->pts = i;
      if (avcodec_send_frame(context, frame) != 0)
        break;
      while (avcodec_receive_packet(context, packet) == 0) {
        std::string picture(reinterpret_cast<const char*>(packet->data),
                            static_cast<size_t>(packet->size));
        if (where == MarkerIn::kComment) {
          stream += picture.substr(0, 2) + comment + picture.substr(2);
        } else {
          const size_t table = picture.find("\xFF\xDB");
          if (table == std::string::npos || table + 69 > picture.size())
            return std::string();
          picture[table + 67] = '\xFF';
          picture[table + 68] = '\xD9';
          stream += picture;
        }
        av_packet_unref(packet);
      }
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return stream;
}

// A stream of pictures from another encoder whose comments or quantisation
// tables hold end markers failed at once as "not a media file": the pictures
// are found by walking their segments, so every one plays whole, in order.
TEST_F(PlayerMjpegTest, MjpegOfOtherPicturesWithMarkersInSegmentsPlaysWhole) {
  for (const MarkerIn where : {MarkerIn::kComment, MarkerIn::kTable}) {
  SCOPED_TRACE(where == MarkerIn::kComment ? "comment" : "table");
  constexpr int kPictures = 8;
  const std::string stream = MjpegOfFlatPictures(kPictures, where);
  ASSERT_FALSE(stream.empty());
  const std::string path = where == MarkerIn::kComment ? "/flat.mjpeg" : "/table.mjpeg";
  server_.ServeBody(path, stream);
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(server_.Url(path).c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitFor([&] {
    const auto states = recorder.state_values();
    return std::count(states.begin(), states.end(), JW_PLAYER_FINISHED) +
               std::count(states.begin(), states.end(), JW_PLAYER_ERROR) > 0;
  }));
  EXPECT_EQ(recorder.state_values(), (std::vector<int>{JW_PLAYER_PLAYING, JW_PLAYER_FINISHED}));
  EXPECT_EQ(player->GetFrameCount(nullptr), kPictures);
  const auto frames = recorder.frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kPictures));
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_NEAR(frames[i].center_luma, 20 + 20 * static_cast<int>(i), 3) << i;
  jw_destroyJWMediaPlayer(&player);
  }
}

// Every picture carries a comment holding the end-of-picture marker: a split
// at the first FF D9 would cut each picture short.
TEST_F(PlayerMjpegTest, MjpegWithMarkersInACommentPlaysWhole) {
  const std::string plain = zarn_testing::MakeMjpeg(kFile, 0, 10);
  std::string marked;
  const std::string comment("\xFF\xFE\x00\x08xx\xFF\xD9yy", 10);
  for (size_t start = 0; start < plain.size();) {
    size_t next = plain.find(std::string("\xFF\xD9\xFF\xD8", 4), start);
    next = next == std::string::npos ? plain.size() : next + 2;
    marked += plain.substr(start, 2) + comment + plain.substr(start + 2, next - start - 2);
    start = next;
  }
  server_.ServeBody("/marked.mjpeg", marked);
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(server_.Url("/marked.mjpeg").c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
  const auto frames = recorder.frames();
  ASSERT_EQ(frames.size(), 10u);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].code.frame_number, i);
  jw_destroyJWMediaPlayer(&player);
}

}  // namespace
}  // namespace kxplayer_test
