#include "platform/audio/wave_in.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/audio/capture_source.h"

namespace platform {
namespace audio {

class WaveInDevice {
 public:
  WaveInDevice(std::unique_ptr<CaptureSource> source, const WaveFormat& format,
               ThreadMessageQueue* notify, uintptr_t instance)
      : source_(std::move(source)), format_(format), notify_(notify), instance_(instance) {
    thread_ = std::thread([this] { Run(); });
  }
  ~WaveInDevice() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  int Add(WaveHeader* h) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!(h->flags & kHeaderPrepared))
      return kWaveUnprepared;
    if (h->flags & kHeaderInQueue)
      return kWaveStillPlaying;
    h->flags = (h->flags & ~kHeaderDone) | kHeaderInQueue;
    h->bytes_recorded = 0;
    queue_.push_back(h);
    changed_.notify_all();
    return kWaveOk;
  }
  int Unprepare(WaveHeader* h) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (h->flags & kHeaderInQueue)
      return kWaveStillPlaying;
    h->flags &= ~kHeaderPrepared;
    return kWaveOk;
  }
  int Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    changed_.notify_all();
    return kWaveOk;
  }
  // Stop hands back the buffer being filled with what it holds; Reset hands
  // back every queued buffer.
  int Stop(bool all) {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    while (!queue_.empty() && (all || filled_ > 0)) {
      HandBack(queue_.front());
      queue_.pop_front();
      filled_ = 0;
    }
    filled_ = 0;
    return kWaveOk;
  }
  bool HasQueued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !queue_.empty();
  }
  const char* backend() const { return source_->name(); }

 private:
  void HandBack(WaveHeader* h) {
    h->bytes_recorded = static_cast<uint32_t>(h == queue_.front() ? filled_ : 0);
    h->flags = (h->flags & ~kHeaderInQueue) | kHeaderDone;
    notify_->Post(ThreadMessage{kMessageWaveInData, this, h});
  }

  // Reads outside the lock, into a scratch buffer, so that adding, stopping
  // and resetting never wait for the device; what was read lands in the
  // front buffer only if it is still queued and capture still runs. Without
  // a buffer nothing is read: the backend holds the samples for a while (and
  // drops them once its own buffer overruns), so a short gap before the
  // caller gives a buffer back loses nothing.
  void Run() {
    std::vector<char> scratch;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (!started_ || failed_ || queue_.empty()) {
        changed_.wait(lock);
        continue;
      }
      WaveHeader* h = queue_.front();
      const size_t want = h->buffer_length - filled_;
      scratch.resize(want);
      lock.unlock();
      const long got = source_->Read(scratch.data(), want, 100);
      lock.lock();
      if (got < 0) {
        failed_ = true;
        continue;
      }
      if (!started_ || queue_.empty() || queue_.front() != h || got == 0)
        continue;  // reset or stopped meanwhile: the samples are dropped
      std::copy(scratch.begin(), scratch.begin() + got, h->data + filled_);
      filled_ += static_cast<size_t>(got);
      if (filled_ >= h->buffer_length) {
        HandBack(h);
        queue_.pop_front();
        filled_ = 0;
      }
    }
  }

  std::unique_ptr<CaptureSource> source_;
  WaveFormat format_;
  ThreadMessageQueue* notify_;
  uintptr_t instance_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WaveHeader*> queue_;
  size_t filled_ = 0;  // bytes already in the front buffer
  bool started_ = false;
  bool failed_ = false;
  bool quit_ = false;
  std::thread thread_;
};

namespace {

// Handles are checked against the open devices, as the service checks its
// handles, so a closed or foreign handle answers kWaveInvalidHandle.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<WaveInDevice*>& Registry() {
  static std::set<WaveInDevice*>* devices = new std::set<WaveInDevice*>;
  return *devices;
}
bool IsOpen(WaveInDevice* device) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return device && Registry().count(device) > 0;
}

}  // namespace

int WaveInQueryFormat(const WaveFormat& f) {
  const bool ok = f.format_tag == kWaveFormatPcm && f.bits_per_sample == 16 &&
                  (f.channels == 1 || f.channels == 2) && f.samples_per_sec >= 8000 &&
                  f.samples_per_sec <= 48000 && f.block_align == f.channels * 2 &&
                  f.avg_bytes_per_sec == f.samples_per_sec * f.block_align;
  return ok ? kWaveOk : kWaveBadFormat;
}

int WaveInOpen(WaveInDevice** device, const WaveFormat& format, ThreadMessageQueue* notify,
               uintptr_t instance, const AudioSettings& settings) {
  if (!device || !notify)
    return kWaveInvalidParam;
  *device = nullptr;
  if (WaveInQueryFormat(format) != kWaveOk)
    return kWaveBadFormat;
  std::unique_ptr<CaptureSource> source;
  if (settings.backend == "pulse" || settings.backend == "auto")
    source = OpenPulseCapture(format, settings.device);
  if (!source && (settings.backend == "alsa" || settings.backend == "auto"))
    source = OpenAlsaCapture(format, settings.device);
  if (!source)
    return kWaveBadDevice;
  WaveInDevice* opened = new WaveInDevice(std::move(source), format, notify, instance);
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().insert(opened);
  }
  *device = opened;
  return kWaveOk;
}

int WaveInPrepareHeader(WaveInDevice* device, WaveHeader* header) {
  if (!IsOpen(device))
    return kWaveInvalidHandle;
  if (!header || !header->data || header->buffer_length == 0)
    return kWaveInvalidParam;
  header->flags |= kHeaderPrepared;
  return kWaveOk;
}

int WaveInUnprepareHeader(WaveInDevice* device, WaveHeader* header) {
  if (!IsOpen(device))
    return kWaveInvalidHandle;
  if (!header)
    return kWaveInvalidParam;
  return device->Unprepare(header);
}

int WaveInAddBuffer(WaveInDevice* device, WaveHeader* header) {
  if (!IsOpen(device))
    return kWaveInvalidHandle;
  if (!header || !header->data || header->buffer_length == 0)
    return kWaveInvalidParam;
  return device->Add(header);
}

int WaveInStart(WaveInDevice* device) {
  return IsOpen(device) ? device->Start() : kWaveInvalidHandle;
}

int WaveInStop(WaveInDevice* device) {
  return IsOpen(device) ? device->Stop(false) : kWaveInvalidHandle;
}

int WaveInReset(WaveInDevice* device) {
  return IsOpen(device) ? device->Stop(true) : kWaveInvalidHandle;
}

int WaveInClose(WaveInDevice* device) {
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (!device || !Registry().count(device))
      return kWaveInvalidHandle;
    if (device->HasQueued())
      return kWaveStillPlaying;
    Registry().erase(device);
  }
  delete device;
  return kWaveOk;
}

const char* WaveInBackendName(const WaveInDevice* device) {
  return device ? device->backend() : "";
}

}  // namespace audio
}  // namespace platform
