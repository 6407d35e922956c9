// One player: a thread of its own that loads, paces and decodes, and hands
// frames and states to the callbacks on that thread.
#ifndef PLATFORM_PLAYER_LIB_MEDIA_PLAYER_H_
#define PLATFORM_PLAYER_LIB_MEDIA_PLAYER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <memory>

#include "platform/player_lib/audio_output.h"
#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/media_decoder.h"
#include "platform/player_lib/media_source.h"
#include "platform/player_lib/tempo_filter.h"

namespace kxplayer {

class MediaPlayer : public JWMediaPlayer {
 public:
  MediaPlayer();
  // Stops the thread and joins it: no callback runs or will run afterwards.
  ~MediaPlayer() override;

  int id() const { return id_; }

  int Open(const char* url, int type, float start_seconds, int autoPlay) override;
  int Stop() override;
  int Seek(float seconds) override;
  int Pause() override;
  int Play() override;
  int SetVolume(float volume) override;
  int SetSpeed(float speed) override;
  int GetFrameCount(int* count) override;
  int GetDuration(int* duration) override;
  int GetPlayablePosition(int* position) override;
  float GetPosition(int* position) override;
  int GetErrorInfo(int* errorType, std::string* text, int* errCode) override;
  int SetOption(const char* name, const char* value, int size) override;
  int SetVideoCallback(JWVideoCallback callback, void* context) override;
  int SetStateCallback(JWStateCallback callback, void* context) override;

 private:
  // Times within this distance count as the same picture.
  static constexpr double kTimeSlackMs = 1.0;

  // A decoded picture kept by the player.
  struct Picture {
    DecodedPicture decoded;
    int width = 0;
    int height = 0;
    int64_t time_ms = 0;  // within its segment
    int index = 0;        // within its segment
    bool shown_in_place = false;  // the callback has had its pixels
  };

  void Run();
  bool HasWork() const;  // under mutex_
  void Load(std::unique_lock<std::mutex>* lock);
  void ApplySeek(std::unique_lock<std::mutex>* lock);
  void Advance(std::unique_lock<std::mutex>* lock);
  // A live playlist: reads it again when due and appends the segments after
  // the last one known; true when it grew or ended.
  bool ReloadPlaylist(std::unique_lock<std::mutex>* lock);
  // At the end of what a live playlist has listed so far: waits for it to
  // grow, and fails once it has not grown for too long.
  void WaitForLiveSegments(std::unique_lock<std::mutex>* lock);
  std::chrono::steady_clock::duration FrameInterval() const;
  // The wall clock's media time now: |position_ms| at |now| as it runs on at
  // the speed from there.
  void StartWallClock(double position_ms, std::chrono::steady_clock::time_point now);
  double WallClockMs(std::chrono::steady_clock::time_point now) const;
  // The media time that went with the wall clock changes with the speed (and
  // the test scripts' clock scale).
  double ClockRate() const;
  // Sound heard far off the wall clock: the sound starts again from the
  // pictures' position. Under mutex_.
  void RestartSound();
  // Shows the frame at |position_ms| (fetching its segment); false after a
  // failure was reported or an abort. |playing| is a step of playback (not a
  // load or a seek): it may decode a few pictures ahead first.
  bool ShowFrameAt(double position_ms, uint64_t generation, bool playing = false);
  bool EnsureSegment(size_t index, FetchResult* failure);
  // A playlist's segment takes the length its media has: the playlist's
  // figure only planned its fetch. Later segments move with it.
  void TakeSegmentLength(size_t index);
  // Positions the decoder so that the next pictures lead to |offset_ms| of
  // segment |index|.
  bool PositionDecoder(size_t index, double offset_ms, FetchResult* failure);
  bool ReadPicture(Picture* picture, bool* end, FetchResult* failure);
  // Reads one more picture into ahead_; false once the end of the segment or
  // a failure has stopped the reading.
  bool ReadAhead();
  // Reads ahead, within bounds, until the decoder has let go of current_, so
  // that it is handed out without a copy.
  void ReadAheadUntilReleased();
  void DropPictures();
  // Whether playback at the present speed shows the picture at |position_ms|
  // (current_, in segment |index|) once more at the next tick.
  bool ShownAgain(size_t index, double position_ms);
  // The key frame at or before |position_ms|.
  double KeyFrameAtOrBefore(double position_ms);
  size_t SegmentAt(double position_ms) const;
  void Fail(const FetchResult& failure, uint64_t generation);
  void ReportState(int state);
  // Hands |picture| to the video callback: its own pixels when |in_place|,
  // else a copy.
  void Deliver(const Picture& picture, int64_t pts, bool in_place);
  void PublishPlayable(double position_ms);
  // Keeps the sound output fed a little ahead of |position_ms|, its tempo
  // changed to the speed.
  void FeedAudio(size_t index, double position_ms);
  // Playback starts (after a load or a pause) from the picture shown: its
  // sound is fed from there at once, not from the first step of playback.
  void StartSoundAtPosition(std::unique_lock<std::mutex>* lock);
  // Opens the sound of segment |index| from |position_ms| (and the tempo
  // filter away from speed 1); false when there is none to play.
  bool StartSound(size_t index, double position_ms, double speed);
  // The next piece of sound into audio_samples_, going on into the next
  // segment at the end of one; false when there is none for now.
  bool ReadSoundPiece(int64_t* first_ms, double* stream_ms);
  // Where the piece belongs: trimmed to the position, a hole before it filled
  // with silence, or whole when it follows the last piece; its media time.
  double PlaceSoundPiece(int64_t first_ms, double stream_ms, bool* goes_on);
  // Hands the piece to the output (through the tempo filter away from speed
  // 1); false when the filter fails.
  bool PushSound(double start, uint64_t epoch);
  // Sound is heard: the pictures follow its clock.
  bool AudioLeads() const;  // under mutex_

  const int id_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  uint64_t generation_ = 0;  // bumped by Open and Stop
  std::atomic<bool> abort_{false};

  // Requests from the callers.
  bool open_pending_ = false;
  std::string url_;
  double start_ms_ = 0;
  bool auto_play_ = true;
  bool accurate_seek_ = false;
  bool seek_pending_ = false;
  double seek_ms_ = 0;
  bool play_pending_ = false;
  bool pause_pending_ = false;
  double speed_ = 1.0;
  float volume_ = 1.0f;

  // Published state, read by the getters.
  bool loading_ = false;  // the thread fetches the opened file
  bool loaded_ = false;
  bool failed_ = false;
  bool playing_ = false;
  bool finished_ = false;
  double position_ms_ = -1;
  int64_t duration_ms_ = -1;
  int frame_count_ = -1;
  int64_t playable_ms_ = -1;
  int error_type_ = 0;
  int error_code_ = 0;
  std::string error_text_;
  JWStateCallback state_callback_ = nullptr;
  void* state_context_ = nullptr;
  JWVideoCallback video_callback_ = nullptr;
  void* video_context_ = nullptr;

  // Owned by the player thread.
  MediaDescription media_;
  std::map<size_t, std::shared_ptr<const std::string>> segments_;
  std::chrono::steady_clock::time_point next_frame_;
  // The wall clock the pictures keep when no sound leads them, and which
  // bounds how far the sound may lead them: it reads |wall_ms_| at
  // |wall_at_| and runs on at |wall_rate_| media ms a ms. While the sound
  // plays and keeps near it, it follows the sound.
  double wall_ms_ = 0;
  std::chrono::steady_clock::time_point wall_at_;
  double wall_rate_ = 1.0;
  int64_t last_heard_ms_ = -1;
  // The pictures wait for a sink to start the sound.
  bool awaiting_sound_start_ = false;
  // A sink that did not start within the bound is not waited for again
  // until playback starts anew (an open, a seek, a resume).
  bool sound_start_given_up_ = false;
  std::chrono::steady_clock::time_point next_reload_;
  std::chrono::steady_clock::time_point live_grew_at_;
  // Since when the player has waited at the end of a live playlist (a slow
  // start or a long stretch of media played since the last growth is no
  // stall: the playlist is read again for a whole stall window at the end).
  bool waiting_at_live_end_ = false;
  std::chrono::steady_clock::time_point waiting_since_;
  MediaDecoder decoder_;
  size_t decoder_segment_ = SIZE_MAX;  // the segment the decoder reads
  int decoded_in_segment_ = 0;
  bool have_current_ = false;
  Picture current_;
  // The pictures decoded after current_, in presentation order.
  std::deque<Picture> ahead_;
  // Reading stopped after the pictures of ahead_: at the end of the segment,
  // or on a failure that is reported once those pictures have been shown.
  bool read_stopped_ = false;
  bool read_ended_ = false;
  FetchResult read_failure_;
  std::vector<uint8_t> delivered_;
  std::unique_ptr<AudioOutput> audio_;
  bool audio_failed_ = false;  // no sound server: pictures keep their own pace
  bool feed_audio_ = false;    // under mutex_: the sound plays
  std::vector<int16_t> audio_samples_;
  // The sound is read by a decoder of its own, ahead of the pictures.
  MediaDecoder audio_decoder_;
  size_t audio_segment_ = SIZE_MAX;
  double audio_fed_until_ms_ = 0;
  double audio_from_ms_ = 0;     // the sound fed so far ends here
  // Added to the time stamps of the sound since they last jumped, so that
  // the sound goes on from what was fed before the jump.
  double audio_rebase_ms_ = 0;
  // A piece read and placed whose time has not come (after a hole in the
  // sound longer than is filled with silence): it is pushed once it has.
  bool sound_waiting_ = false;
  double sound_waiting_start_ms_ = 0;
  bool sound_waiting_goes_on_ = false;
  // Where the sound fed so far ends on the stream's own clock.
  bool audio_stream_end_known_ = false;
  double audio_stream_end_ms_ = 0;
  uint64_t audio_epoch_ = 0;     // under mutex_: bumped by every flush
  uint64_t audio_epoch_seen_ = 0;
  // Away from speed 1 the sound goes through the tempo filter; the media time
  // of what comes out is counted from where it started.
  TempoFilter tempo_;
  bool tempo_started_ = false;
  double tempo_start_ms_ = 0;
  int64_t tempo_out_samples_ = 0;  // per channel
  std::vector<int16_t> tempo_out_;

  std::thread thread_;
};

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_MEDIA_PLAYER_H_
