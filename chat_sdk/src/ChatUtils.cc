#include "ChatUtils.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace jw_chat {

namespace {

constexpr uint32_t kTaskIdLimit = 2000000000u;

std::atomic<uint32_t> g_task_id_counter{1};
std::mutex g_task_id_wrap_mutex;

}  // namespace

uint32_t GenTaskId() {
  uint32_t candidate = g_task_id_counter.fetch_add(1);
  while (candidate >= kTaskIdLimit) {
    std::lock_guard<std::mutex> lock(g_task_id_wrap_mutex);
    if (g_task_id_counter.load() >= kTaskIdLimit)
      g_task_id_counter.store(1);
    candidate = g_task_id_counter.fetch_add(1);
  }
  return candidate;
}

void SeedTaskIdCounterForTesting(uint32_t next) {
  g_task_id_counter.store(next);
}

uint64_t GetCurrentTimeMs() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string GetCurrentTimeString() {
  auto now = std::chrono::system_clock::now();
  time_t seconds = std::chrono::system_clock::to_time_t(now);
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[64];
  snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d.%.3d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return text;
}

}  // namespace jw_chat
