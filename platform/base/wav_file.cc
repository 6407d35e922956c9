#include "platform/base/wav_file.h"

#include <cstdio>
#include <cstring>

namespace platform {
namespace base {
namespace {

template <typename T>
void PutLittleEndian(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

template <typename T>
bool ReadLittleEndian(FILE* f, T* value) {
  unsigned char bytes[sizeof(T)];
  if (std::fread(bytes, 1, sizeof(T), f) != sizeof(T))
    return false;
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  *value = static_cast<T>(v);
  return true;
}

}  // namespace

bool WriteWav(const std::string& path,
              const std::vector<int16_t>& samples,
              std::string* error,
              int sample_rate,
              int channels) {
  std::string out = "RIFF";
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  PutLittleEndian<uint32_t>(out, 36 + data_bytes);
  out += "WAVEfmt ";
  PutLittleEndian<uint32_t>(out, 16);
  PutLittleEndian<uint16_t>(out, 1);
  PutLittleEndian<uint16_t>(out, static_cast<uint16_t>(channels));
  PutLittleEndian<uint32_t>(out, static_cast<uint32_t>(sample_rate));
  PutLittleEndian<uint32_t>(out, static_cast<uint32_t>(sample_rate * channels * 2));
  PutLittleEndian<uint16_t>(out, static_cast<uint16_t>(channels * 2));
  PutLittleEndian<uint16_t>(out, 16);
  out += "data";
  PutLittleEndian<uint32_t>(out, data_bytes);
  for (int16_t s : samples)
    PutLittleEndian<uint16_t>(out, static_cast<uint16_t>(s));
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f && std::fclose(f) != 0)
    ok = false;
  if (!ok && error)
    *error = "cannot write " + path;
  return ok;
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
  bool have_format = false;
  uint16_t format = 0, bits = 0, channel_count = 0;
  uint32_t rate = 0;
  while (ok) {
    char id[4];
    uint32_t size = 0;
    if (std::fread(id, 1, 4, f) != 4 || !ReadLittleEndian(f, &size)) {
      ok = false;
      break;
    }
    if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
      uint32_t byte_rate = 0;
      uint16_t block_align = 0;
      ok = ReadLittleEndian(f, &format) && ReadLittleEndian(f, &channel_count) &&
           ReadLittleEndian(f, &rate) && ReadLittleEndian(f, &byte_rate) &&
           ReadLittleEndian(f, &block_align) && ReadLittleEndian(f, &bits) &&
           std::fseek(f, (size - 16) + (size & 1), SEEK_CUR) == 0;
      have_format = ok;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!have_format || format != 1 || bits != 16 || channel_count == 0) {
        ok = false;
        break;
      }
      std::vector<int16_t> data(size / 2);
      for (int16_t& s : data) {
        uint16_t v = 0;
        if (!ReadLittleEndian(f, &v)) {
          ok = false;
          break;
        }
        s = static_cast<int16_t>(v);
      }
      if (ok) {
        samples->swap(data);
        *sample_rate = static_cast<int>(rate);
        *channels = channel_count;
      }
      break;
    } else {
      ok = std::fseek(f, static_cast<long>(size) + (size & 1), SEEK_CUR) == 0;
    }
  }
  std::fclose(f);
  return ok;
}

}  // namespace base
}  // namespace platform
