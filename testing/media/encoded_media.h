// Real lesson media made in the test with FFmpeg's encoders and muxers:
// H.264 pictures carrying the test pattern's JPEG-safe code (file and frame
// number) and an AAC tone, as an HLS stream with MPEG-TS or fragmented MP4
// segments (clear or AES-128), or as one MP4 file. Used by the player
// library's tests, the player plug-in's tests, the demo services and the
// benchmark.
#ifndef TESTING_MEDIA_ENCODED_MEDIA_H_
#define TESTING_MEDIA_ENCODED_MEDIA_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zarn_testing {

class HttpTestServer;

enum class EncodedKind { kHlsTs, kHlsFmp4, kMp4 };

struct EncodedMediaOptions {
  int file_number = 1;  // carried in every picture's code
  int width = 320;      // the JPEG-safe code needs 320 pixels
  int height = 240;
  int frame_rate = 25;
  int frame_count = 50;
  double segment_seconds = 1.0;  // HLS; also the key frame interval
  bool audio = true;             // a 440 Hz AAC tone, 48 kHz stereo
  // When >= 0, the sound ends with this many pictures (a recording whose
  // sound stops before its pictures do).
  int audio_frame_count = -1;
  // When > 0, the tone sounds in beats: beat k starts at k * |tone_beat_ms|
  // from the media's start and lasts (k % 8 + 2) twelfths of it, the rest
  // silent, so that a stretch of the sound holding a whole beat tells which
  // moment of the media it is (up to eight beats).
  int tone_beat_ms = 0;
  bool aes128 = false;           // HLS segments encrypted with a fixed test key
  int crf = 18;
  // B pictures between the others, always (0: as many as x264 finds worth
  // it, which for the mostly still test pattern is none).
  int b_frames = 0;
};

struct EncodedMedia {
  // The entry point (playlist or MP4) first; names relative to one folder.
  std::vector<std::pair<std::string, std::string>> files;
  const std::string& entry_name() const { return files.front().first; }
  const std::string& entry_bytes() const { return files.front().second; }
};

// Makes the media named |name| ("<name>.m3u8" or "<name>.mp4" and their
// segments); false with a reason when FFmpeg refuses.
bool MakeEncodedMedia(EncodedKind kind,
                      const std::string& name,
                      const EncodedMediaOptions& options,
                      EncodedMedia* media,
                      std::string* error);

// Serves every file under |folder| ("/media"); answers the entry's path.
std::string ServeEncodedMedia(HttpTestServer* server,
                              const std::string& folder,
                              const EncodedMedia& media);

enum class TsStream { kSound, kPictures };

// Moves the time stamps of the sound (MPEG audio stream ids) or the pictures
// (video stream ids) of one MPEG-TS segment by |shift_ms|, as a server that
// stamps a stream anew does: from |from_ms| after the stream's first stamp in
// the segment on (0: all of them, a jump at the segment's start). False when
// |segment| is no MPEG-TS.
bool ShiftTsStamps(std::string* segment, TsStream stream, int64_t shift_ms, int64_t from_ms = 0);

// A master playlist naming |variants|: (relative URI, bandwidth).
std::string MakeMasterPlaylist(const std::vector<std::pair<std::string, int>>& variants);

}  // namespace zarn_testing

#endif  // TESTING_MEDIA_ENCODED_MEDIA_H_
