#include "plugins/lumeth/media_managers.h"

#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {
namespace {

void Log(const std::string& text) {
  MediaStreamEngine::GetInstance().Log(0, text);
}

template <typename Table>
typename Table::mapped_type FindIn(const Table& table, int id) {
  auto it = table.find(id);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

LiveCaptureManager::LiveCaptureManager() {
  Log("[LiveCaptureManager::LiveCaptureManager]");
}

LiveCaptureManager::~LiveCaptureManager() {
  Log("[LiveCaptureManager::~LiveCaptureManager]");
}

void LiveCaptureManager::UnInit() {
  Log("[LiveCaptureManager::UnInit]");
  capturers_.clear();
}

LiveCaptureWrap* LiveCaptureManager::Find(int id) const {
  return FindIn(capturers_, id);
}

bool LiveCaptureManager::IsAllAlive() const {
  return capturers_.empty();
}

void LiveCaptureManager::PushExternalVideo(const uint8_t*,
                                           const uint8_t*,
                                           const uint8_t*,
                                           int,
                                           int,
                                           int,
                                           int,
                                           int) {
  // No capturer takes an external source yet.
}

void LiveCaptureManager::PushExternalAudio(int, int, int, int, int, int, int, int, int) {}

RtcCaptureManager::RtcCaptureManager() {
  Log("[RtcCaptureManager::RtcCaptureManager]");
}

RtcCaptureManager::~RtcCaptureManager() {
  Log("[RtcCaptureManager::~RtcCaptureManager]");
}

void RtcCaptureManager::UnInit() {
  Log("[RtcCaptureManager::UnInit]");
  capturers_.clear();
  shared_capturer_ = nullptr;
}

RtcCaptureWrap* RtcCaptureManager::Find(int id) const {
  return FindIn(capturers_, id);
}

bool RtcCaptureManager::IsSharedCapturerActive() const {
  return shared_capturer_ == nullptr;
}

void RtcCaptureManager::ClearAudioEntries() {}

RtcPlayerManager::RtcPlayerManager() {
  Log("[RtcPlayerManager::RtcPlayerManager]");
}

RtcPlayerManager::~RtcPlayerManager() {
  Log("[RtcPlayerManager::~RtcPlayerManager]");
}

void RtcPlayerManager::UnInit() {
  players_.clear();
}

RtcPlayerWrap* RtcPlayerManager::Find(int id) const {
  return FindIn(players_, id);
}

}  // namespace lumeth
