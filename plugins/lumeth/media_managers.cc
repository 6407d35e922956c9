/*
 * Keeps the RTC capturer and player tables: look-up by id, emptying at shutdown, and log lines as
 * the managers come and go. The engine creates both managers in Initialize and calls UnInit on
 * each before dropping its own reference.
 */
#include "plugins/lumeth/media_managers.h"

#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {
namespace {

void Log(const std::string& text) {
  MediaStreamEngine::GetInstance().Log(0, text);
}

template <typename Table>
typename Table::mapped_type FindIn(const Table& table, int id) {
  // The nullptr converts to the table's mapped type, so an id without a row gives an empty
  // pointer.
  auto it = table.find(id);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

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
  // Code that still holds this manager through a shared pointer finds none of these players
  // afterwards.
  players_.clear();
}

VantorMediaSdk::IRtcCapture* RtcCaptureSdkObject(RtcCaptureWrap*) {
  // No RTC capturer exists yet, so the look-up never finds one to ask.
  return nullptr;
}

RtcPlayerWrap* RtcPlayerManager::Find(int id) const {
  return FindIn(players_, id);
}

}  // namespace lumeth
