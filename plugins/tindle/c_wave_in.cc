#include "plugins/tindle/c_wave_in.h"

namespace tindle {

namespace {

std::atomic<int> g_recorders_made{0};

}  // namespace

namespace audio = platform::audio;

CWaveIn::CWaveIn(const audio::AudioSettings& settings) : settings_(settings) {
  format_.format_tag = audio::kWaveFormatPcm;
  format_.channels = 1;
  format_.samples_per_sec = 16000;
  format_.bits_per_sample = 16;
  format_.block_align = 2;
  format_.avg_bytes_per_sec = 32000;
  format_.extra_size = 0;
  ++g_recorders_made;
}

CWaveIn::~CWaveIn() {
  {
    // Under the lock, so the capture thread cannot give a buffer back to the
    // device after the reset.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    recording_ = false;
    if (open_)
      audio::WaveInReset(device_);  // hands every queued buffer back
  }
  StopThread();
  ReleaseBuffers();
  CloseDevice();
}

bool CWaveIn::Start() {
  if (thread_running_)
    return false;
  thread_ = std::thread(&CWaveIn::CaptureLoop, this);
  thread_running_ = true;
  if (!OpenDevice()) {
    StopThread();
    return false;
  }
  if (!PrepareBuffers()) {
    CloseDevice();
    StopThread();
    return false;
  }
  if (!recording_ && open_) {
    // Set before the device runs: its first buffer may reach the capture thread before
    // WaveInStart has returned here.
    recording_ = true;
    result_ = audio::WaveInStart(device_);
    if (result_ == audio::kWaveOk) {
      if (after_device_start_)
        after_device_start_(*this);
      return true;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    recording_ = false;
  }
  audio::WaveInReset(device_);
  ReleaseBuffers();
  CloseDevice();
  StopThread();
  return false;
}

bool CWaveIn::OpenDevice() {
  if (open_)
    return false;
  result_ = audio::WaveInQueryFormat(format_);
  if (result_ != audio::kWaveOk)
    return false;
  result_ = audio::WaveInOpen(&device_, format_, &queue_,
                              static_cast<uintptr_t>(g_recorders_made.load()), settings_);
  if (result_ != audio::kWaveOk) {
    device_ = nullptr;
    return false;
  }
  open_ = true;
  return true;
}

bool CWaveIn::PrepareBuffers() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (prepared_)
    return false;
  audio::WaveInReset(device_);
  prepared_ = true;  // what was prepared is released on a failure below
  for (int i = 0; i < kWaveBuffers; ++i) {
    buffers_[i].assign(kWaveBufferBytes, 0);
    headers_[i] = audio::WaveHeader();
    headers_[i].data = buffers_[i].data();
    headers_[i].buffer_length = kWaveBufferBytes;
    result_ = audio::WaveInPrepareHeader(device_, &headers_[i]);
    if (result_ == audio::kWaveOk)
      result_ = audio::WaveInAddBuffer(device_, &headers_[i]);
    if (result_ != audio::kWaveOk) {
      audio::WaveInReset(device_);
      ReleaseBuffers();
      return false;
    }
  }
  captured_.clear();
  return true;
}

void CWaveIn::ReleaseBuffers() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!prepared_)
    return;
  for (int i = 0; i < kWaveBuffers; ++i) {
    if (headers_[i].flags & audio::kHeaderPrepared)
      audio::WaveInUnprepareHeader(device_, &headers_[i]);
    headers_[i] = audio::WaveHeader();
    std::vector<char>().swap(buffers_[i]);
  }
  prepared_ = false;
}

void CWaveIn::CloseDevice() {
  if (!open_)
    return;
  audio::WaveInClose(device_);
  device_ = nullptr;
  open_ = false;
}

void CWaveIn::StopThread() {
  if (!thread_running_)
    return;
  queue_.PostQuit();
  thread_.join();
  thread_running_ = false;
}

void CWaveIn::CaptureLoop() {
  audio::ThreadMessage m;
  while (queue_.Get(&m)) {
    if (m.id == audio::kMessageQuit)
      break;
    if (m.id != audio::kMessageWaveInData)
      continue;
    ++buffers_seen_;
    // A buffer handed back after a reset: dropped, and the thread stays for the next start
    // until it is told to quit.
    if (!recording_)
      continue;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (recording_)
      audio::WaveInUnprepareHeader(m.device, m.header);
    // Tested before appending: the block ends at most one buffer past 60 s.
    if (m.header->bytes_recorded > 0 && captured_.size() < kMaxCapturedBytes)
      captured_.append(m.header->data, m.header->bytes_recorded);
    if (recording_) {
      audio::WaveInPrepareHeader(m.device, m.header);
      audio::WaveInAddBuffer(m.device, m.header);
    }
  }
}

std::string CWaveIn::Captured() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return captured_;
}

}  // namespace tindle
