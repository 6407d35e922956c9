/*
 * Keeps the newest frame descriptor of each stream in two maps under one mutex, one for local
 * streams and one for those the registry reports. Updates overwrite an entry, and readers get
 * copies.
 */
#include "platform/zego/stream_directory.h"

namespace platform {
namespace zego {

void StreamDirectory::Publish(const std::string& stream, const FrameDescriptor& first) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_[stream] = first;
}

void StreamDirectory::Withdraw(const std::string& stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.erase(stream);
}

void StreamDirectory::Update(const std::string& stream, const FrameDescriptor& latest) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A stream without an entry is ignored, so an update arriving after Withdraw does not bring it
  // back.
  auto it = streams_.find(stream);
  if (it != streams_.end())
    it->second = latest;
}

// Unlike Update, this creates a missing entry, so the caller checks first that the stream is still
// played.
void StreamDirectory::UpdateRemote(const std::string& stream, const FrameDescriptor& latest) {
  std::lock_guard<std::mutex> lock(mutex_);
  remote_[stream] = latest;
}

void StreamDirectory::WithdrawRemote(const std::string& stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  remote_.erase(stream);
}

bool StreamDirectory::Latest(const std::string& stream, FrameDescriptor* latest) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = streams_.find(stream);
  if (it == streams_.end()) {
    it = remote_.find(stream);
    if (it == remote_.end())
      return false;
  }
  *latest = it->second;
  return true;
}

// Returns a copy, so callers can loop over it without the lock.
std::map<std::string, FrameDescriptor> StreamDirectory::Local() {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

size_t StreamDirectory::RemoteCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_.size();
}

void StreamDirectory::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.clear();
  remote_.clear();
}

}  // namespace zego
}  // namespace platform
