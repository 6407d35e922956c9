#include "tools/packtool/tone_synth.h"
#include "tools/packtool/put_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace packtool {
namespace {}  // namespace

std::vector<int16_t> SynthesiseTones(const std::vector<ToneSegment>& segments,
                                     double noise_amplitude,
                                     uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> noise(-noise_amplitude, noise_amplitude);
  std::vector<int16_t> out;
  const double fade = 0.002 * kSampleRate;
  for (const ToneSegment& s : segments) {
    const long n = std::lround(s.seconds * kSampleRate);
    for (long i = 0; i < n; ++i) {
      double v = 0.0;
      if (s.frequency > 0.0) {
        const double gain = std::min(1.0, std::min(i / fade, (n - 1 - i) / fade));
        v = s.amplitude * gain * std::sin(2 * M_PI * s.frequency * i / kSampleRate);
      }
      if (noise_amplitude > 0.0)
        v += noise(rng);
      out.push_back(static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v)))));
    }
  }
  return out;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, std::string* error) {
  std::string out = "RIFF";
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  Put<uint32_t>(out, 36 + data_bytes);
  out += "WAVEfmt ";
  Put<uint32_t>(out, 16);
  Put<uint16_t>(out, 1);
  Put<uint16_t>(out, 1);
  Put<uint32_t>(out, kSampleRate);
  Put<uint32_t>(out, kSampleRate * 2);
  Put<uint16_t>(out, 2);
  Put<uint16_t>(out, 16);
  out += "data";
  Put<uint32_t>(out, data_bytes);
  out.append(reinterpret_cast<const char*>(samples.data()), data_bytes);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
    if (f)
      std::fclose(f);
    if (error)
      *error = "cannot write " + path;
    return false;
  }
  return std::fclose(f) == 0;
}

bool ReadWav(const std::string& path,
             std::vector<int16_t>* samples,
             int* sample_rate,
             int* channels) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return false;
  char riff[12];
  bool ok = std::fread(riff, 1, 12, f) == 12 && std::memcmp(riff, "RIFF", 4) == 0 &&
            std::memcmp(riff + 8, "WAVE", 4) == 0;
  uint16_t format = 0, bits = 0;
  while (ok) {
    char id[4];
    uint32_t size = 0;
    if (std::fread(id, 1, 4, f) != 4 || std::fread(&size, 4, 1, f) != 1) {
      ok = false;
      break;
    }
    if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
      uint16_t ch;
      uint32_t rate;
      char rest[8];
      ok = std::fread(&format, 2, 1, f) == 1 && std::fread(&ch, 2, 1, f) == 1 &&
           std::fread(&rate, 4, 1, f) == 1 && std::fread(rest, 1, 6, f) == 6 &&
           std::fread(&bits, 2, 1, f) == 1 && std::fseek(f, size - 16, SEEK_CUR) == 0;
      *channels = ch;
      *sample_rate = static_cast<int>(rate);
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (format != 1 || bits != 16) {
        ok = false;
        break;
      }
      samples->resize(size / 2);
      ok = std::fread(samples->data(), 2, samples->size(), f) == samples->size();
      break;
    } else {
      ok = std::fseek(f, size + (size & 1), SEEK_CUR) == 0;
    }
  }
  std::fclose(f);
  return ok;
}

}  // namespace packtool
