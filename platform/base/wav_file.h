// 16-bit PCM WAV files: the one reader and writer of the tree. Other sample
// forms are refused rather than converted.
#ifndef PLATFORM_BASE_WAV_FILE_H_
#define PLATFORM_BASE_WAV_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace base {

// Writes |samples| as 16-bit PCM with the given rate and channel count.
// False (and |error| set when given) when the file cannot be written.
bool WriteWav(const std::string& path,
              const std::vector<int16_t>& samples,
              std::string* error,
              int sample_rate = 16000,
              int channels = 1);

// Reads a 16-bit PCM WAV. False for a file that is not RIFF/WAVE, not PCM,
// not 16-bit, has no format before its data, or whose data is cut short.
bool ReadWav(const std::string& path,
             std::vector<int16_t>* samples,
             int* sample_rate,
             int* channels);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_WAV_FILE_H_
