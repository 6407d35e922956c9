// The player's sound: 16-bit stereo at 48 kHz played through PulseAudio on a
// thread of its own, with a volume, and the media time of the sample now
// heard (the clock the pictures follow).
#ifndef PLATFORM_PLAYER_LIB_AUDIO_OUTPUT_H_
#define PLATFORM_PLAYER_LIB_AUDIO_OUTPUT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/clock.h"

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

namespace kxplayer {

constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 2;

// What the sound server last told of the sound written since a flush.
struct SoundReading {
  double written_start_ms = -1;  // media time of the first sample written
  double written_end_ms = -1;    // media time after the last sample written
  double media_per_ms = 1.0;     // media played in each millisecond heard
  double latency_ms = 0;         // written but not yet heard, as read
  bool playing = false;          // the server was playing when it was read
  double read_at_ms = 0;         // when the reading was current (steady ms)
};

// The media time heard at |now_ms| (steady ms) by |reading|; -1 before the
// server has told of any sound written. Between readings it runs on with
// |now_ms| while the server plays (the server takes sound in bursts tens of
// milliseconds apart: a clock read only at the writes stood still between
// them, and pictures paced by it came in bursts), never past the sound
// written, and never before its start (a sink that starts late holds the
// pictures at the start of the sound).
int64_t HeardMs(const SoundReading& reading, double now_ms);
// Whether, by |reading|, every sample written has been heard at |now_ms|: the
// server plays and the latency it told of has passed since. A server that
// was not playing at its last reading has not told that it drained.
bool HeardAllWritten(const SoundReading& reading, double now_ms);

// The sound clock as the pictures read it.
struct SoundClock {
  int64_t heard_ms = -1;  // as ClockMs
  // Some of the sound written since the flush has been heard (a sink may
  // start a stream late: until then the clock stands at the sound's start).
  bool started = false;
  // Nothing is left to be heard: all that was pushed is written and heard.
  // The clock then stands at the end of the sound and tells no more time.
  bool drained = false;
};

class AudioOutput {
 public:
  // |clock| gives the steady time the sound clock runs on between readings.
  explicit AudioOutput(platform::base::Clock* clock = platform::base::SystemClock())
      : clock_(clock) {}
  // Stops the thread and closes the stream.
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Connects to the sound server; false (and no thread) when there is none.
  bool Start();
  // Interleaved samples whose first one belongs at |media_ms|, and that play
  // |media_per_ms| of media in each millisecond (the speed, where the sound
  // was stretched to it). Dropped unless |epoch| is that of the last flush:
  // sound decoded before a pause, seek or change of speed is never heard.
  void Push(std::vector<int16_t> samples, double media_ms, double media_per_ms, uint64_t epoch);
  // Drops what is queued and what the server has not played yet; only sound
  // pushed with |epoch| is taken from now on.
  void Flush(uint64_t epoch);
  void SetVolume(float volume);
  // The media time now heard; -1 until the server has reported on sound
  // written since the last flush, then never before that sound's start.
  // Between writes it runs on from the last reading of the server's latency
  // by the monotonic clock while the server plays, never past the sound
  // written.
  int64_t ClockMs() const;
  SoundClock Clock() const;

 private:
  struct Chunk {
    std::vector<int16_t> samples;
    double media_ms = 0;
    double media_per_ms = 1.0;
  };
  void Run();
  // These run with the main loop locked.
  // Writes |chunk|, taken from the queue after flush number |flushes|.
  bool WriteAll(const Chunk& chunk, uint64_t flushes);
  void FlushServer();
  // What was written but is not heard yet, in milliseconds, as the server
  // last told it (never the library's own estimate), and when that was; -1
  // when the server has not told it since a flush. With |ask_next|, asks for
  // the next reading.
  double ReadLatency(double* at_ms, bool* playing, bool ask_next = true);
  // The clock's reading from the server's, with the first |samples| of
  // |chunk| written; none once a flush came after |flushes|. Takes mutex_.
  void TakeReading(const Chunk& chunk, size_t samples, uint64_t flushes, bool ask_next);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_operation* timing_update_ = nullptr;  // under the main loop's lock
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Chunk> queue_;
  size_t queued_samples_ = 0;
  bool writing_ = false;  // a piece taken from the queue is being written
  bool quit_ = false;
  uint64_t flushes_ = 0;
  uint64_t epoch_ = 0;
  std::atomic<float> volume_{1.0f};
  platform::base::Clock* const clock_;
  SoundReading reading_;  // under mutex_
};

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_AUDIO_OUTPUT_H_
