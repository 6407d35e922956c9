#include "platform/base/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/whole_file.h"

namespace platform {
namespace base {
namespace {

template <typename T>
void PutLittleEndian(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

template <typename T>
T GetLittleEndian(const uint8_t* bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return static_cast<T>(v);
}

// Bytes of a WAV, in memory or in a file, read at an offset. Every offset and
// length the header names is checked against size() before it is read.
class WavBytes {
 public:
  virtual ~WavBytes() = default;
  virtual uint64_t size() const = 0;
  // False when the |n| bytes at |offset| cannot all be read.
  virtual bool ReadAt(uint64_t offset, void* out, size_t n) const = 0;
};

class MemoryBytes : public WavBytes {
 public:
  MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) const override {
    if (offset > size_ || n > size_ - offset)
      return false;
    if (n > 0)
      std::memcpy(out, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileBytes : public WavBytes {
 public:
  // O_NONBLOCK: a FIFO put where a file was expected must not hold the
  // reader in open(); it is refused below as no regular file.
  explicit FileBytes(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st;
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<uint64_t>(st.st_size);
    else
      Close();
  }
  ~FileBytes() override { Close(); }
  bool ok() const { return fd_ >= 0; }
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) const override {
    if (offset > size_ || n > size_ - offset)
      return false;
    return ReadAllAt(fd_, offset, n, out);
  }

 private:
  void Close() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }
  int fd_;
  uint64_t size_ = 0;
};

bool ParseHeader(const WavBytes& bytes, WavHeader* header) {
  uint8_t riff[12];
  if (!bytes.ReadAt(0, riff, sizeof(riff)) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return false;
  // The chunks lie inside the RIFF chunk, and inside the file.
  const uint64_t end =
      std::min<uint64_t>(bytes.size(), 8ull + GetLittleEndian<uint32_t>(riff + 4));
  bool have_format = false;
  uint16_t format = 0, channels = 0, block_align = 0, bits = 0;
  uint32_t rate = 0, byte_rate = 0;
  uint64_t offset = sizeof(riff);
  for (int chunks = 0;; ++chunks) {
    if (chunks > kMaxWavChunksBeforeData || offset > kMaxWavBytesBeforeData)
      return false;  // no PCM file looks like this before its samples
    uint8_t chunk[8];
    if (offset > end || sizeof(chunk) > end - offset || !bytes.ReadAt(offset, chunk, sizeof(chunk)))
      return false;  // no data chunk
    offset += sizeof(chunk);
    const uint32_t size = GetLittleEndian<uint32_t>(chunk + 4);
    // A chunk cannot be longer than the bytes that follow its header; the
    // pad byte of an odd last chunk may be missing.
    if (size > end - offset)
      return false;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      uint8_t fmt[16];
      if (!bytes.ReadAt(offset, fmt, sizeof(fmt)))
        return false;
      format = GetLittleEndian<uint16_t>(fmt);
      channels = GetLittleEndian<uint16_t>(fmt + 2);
      rate = GetLittleEndian<uint32_t>(fmt + 4);
      byte_rate = GetLittleEndian<uint32_t>(fmt + 8);
      block_align = GetLittleEndian<uint16_t>(fmt + 12);
      bits = GetLittleEndian<uint16_t>(fmt + 14);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format || format != 1 || bits != 16 || channels == 0 ||
          channels > kMaxWavChannels || rate == 0 || rate > kMaxWavSampleRate ||
          block_align != channels * 2u ||
          static_cast<uint64_t>(byte_rate) != static_cast<uint64_t>(rate) * block_align)
        return false;
      header->sample_rate = static_cast<int>(rate);
      header->channels = channels;
      header->data_offset = offset;
      header->data_bytes = size - size % block_align;
      return true;
    }
    offset += size + (size & 1u);
  }
}

bool ReadSamples(const WavBytes& bytes,
                 std::vector<int16_t>* samples,
                 int* sample_rate,
                 int* channels) {
  WavHeader header;
  if (!ParseHeader(bytes, &header))
    return false;
  // The header was checked against the bytes, so this allocation is never
  // larger than the file.
  std::vector<uint8_t> raw(header.data_bytes);
  if (!bytes.ReadAt(header.data_offset, raw.data(), raw.size()))
    return false;
  std::vector<int16_t> data(raw.size() / 2);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<int16_t>(GetLittleEndian<uint16_t>(&raw[2 * i]));
  samples->swap(data);
  *sample_rate = header.sample_rate;
  *channels = header.channels;
  return true;
}

}  // namespace

int64_t WavHeader::DurationMs() const {
  if (sample_rate <= 0 || channels <= 0)
    return 0;
  const int64_t frames = static_cast<int64_t>(data_bytes) / (2 * channels);
  return frames * 1000 / sample_rate;
}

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
  // A recording is kept whole or not at all: a full disk or a kill never
  // leaves a cut one under its name.
  const bool ok = WriteWholeFile(path, out) == kWholeFileOk;
  if (!ok && error)
    *error = "cannot write " + path;
  return ok;
}

bool ParseWavHeader(const uint8_t* data, size_t size, WavHeader* header) {
  return ParseHeader(MemoryBytes(data, size), header);
}

bool ReadWavHeader(const std::string& path, WavHeader* header) {
  FileBytes bytes(path);
  return bytes.ok() && ParseHeader(bytes, header);
}

bool ReadWav(const std::string& path,
             std::vector<int16_t>* samples,
             int* sample_rate,
             int* channels) {
  FileBytes bytes(path);
  return bytes.ok() && ReadSamples(bytes, samples, sample_rate, channels);
}

bool ParseWav(const uint8_t* data,
              size_t size,
              std::vector<int16_t>* samples,
              int* sample_rate,
              int* channels) {
  return ReadSamples(MemoryBytes(data, size), samples, sample_rate, channels);
}

}  // namespace base
}  // namespace platform
