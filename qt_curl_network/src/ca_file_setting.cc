/*
 * Keeps one process-wide path, empty until set, behind a mutex; CaFile returns a copy, so the
 * caller can use it after the lock is released.
 */
#include "ca_file_setting.h"

#include <mutex>

namespace cardew {
namespace {

std::mutex& CaFileLock() {
  static std::mutex lock;
  return lock;
}

std::string& CaFilePath() {
  static std::string path;
  return path;
}

}  // namespace

void SetCaFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(CaFileLock());
  CaFilePath() = path;
}

std::string CaFile() {
  std::lock_guard<std::mutex> hold(CaFileLock());
  return CaFilePath();
}

}  // namespace cardew
