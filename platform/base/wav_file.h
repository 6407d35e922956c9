// 16-bit PCM WAV files: the one reader and writer of the tree. Other sample
// forms are refused rather than converted.
#ifndef PLATFORM_BASE_WAV_FILE_H_
#define PLATFORM_BASE_WAV_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace base {

// The highest sample rate a PCM file may declare: 768 kHz is the fastest rate
// any sound device delivers; a larger number is a damaged header, and with it
// rate x channels x 2 would pass 32 bits.
constexpr uint32_t kMaxWavSampleRate = 768000;
// The most channels a PCM file may declare: the extensible WAV format names
// 18 speaker positions, no device records more.
constexpr uint16_t kMaxWavChannels = 18;
// The most chunks a file may carry before its samples. A PCM file has its
// format chunk and at most a handful of others before the data ("fact",
// "LIST", "bext", "JUNK", "id3 "); each costs a read, so a file made of tiny
// chunks would hold the reader for as many reads as it has bytes / 8.
constexpr int kMaxWavChunksBeforeData = 64;
// The most bytes of chunks before the samples: the largest metadata a file
// puts there is a cover picture in an "id3 " chunk, a few megabytes.
constexpr uint64_t kMaxWavBytesBeforeData = 16u << 20;

// What a checked header says about its samples.
struct WavHeader {
  int sample_rate = 0;
  int channels = 0;
  uint64_t data_offset = 0;  // where the first sample starts in the file
  uint32_t data_bytes = 0;   // whole frames only
  // Length of the samples in milliseconds.
  int64_t DurationMs() const;
};

// Writes |samples| as 16-bit PCM with the given rate and channel count.
// False (and |error| set when given) when the file cannot be written.
bool WriteWav(const std::string& path,
              const std::vector<int16_t>& samples,
              std::string* error,
              int sample_rate = 16000,
              int channels = 1);

// Checks the header of a WAV held in memory (|size| bytes) against those
// bytes: RIFF/WAVE, chunks inside the RIFF size and the bytes (at most
// kMaxWavChunksBeforeData chunks and kMaxWavBytesBeforeData bytes before the
// data), a PCM format chunk before the data with 16-bit samples,
// a rate of 1..kMaxWavSampleRate, 1..kMaxWavChannels channels, a block
// alignment and byte rate that agree with them, and a data chunk no longer
// than the bytes that follow it. False for anything else.
bool ParseWavHeader(const uint8_t* data, size_t size, WavHeader* header);

// ParseWavHeader over the file at |path|, reading only the chunk headers.
bool ReadWavHeader(const std::string& path, WavHeader* header);

// Reads a 16-bit PCM WAV whose header passes the checks above. The samples
// of a final partial frame are left out.
bool ReadWav(const std::string& path,
             std::vector<int16_t>* samples,
             int* sample_rate,
             int* channels);

// ReadWav over a WAV held in memory.
bool ParseWav(const uint8_t* data,
              size_t size,
              std::vector<int16_t>* samples,
              int* sample_rate,
              int* channels);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_WAV_FILE_H_
