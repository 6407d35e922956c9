/*
 * Joins key and data pairs into one framed text and copies that text into a heap buffer the
 * receiver owns.
 */
#include "src/extension/crash_recovery/recovery_record_format.h"

#include <cstring>

namespace extension_recovery {

bool CanFrameRecord(const std::string& key, const std::string& data) {
  // Since a key holds no ':', the first one ends the key, and data such as "x:y" stays
  // unambiguous.
  return key.find(':') == std::string::npos && data.find(kRecordClose) == std::string::npos;
}

std::string FrameRecords(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string text;
  for (const auto& record : records) {
    text += kRecordOpen;
    text += record.first;
    text += ':';
    text += record.second;
    text += kRecordClose;
  }
  return text;
}

char* CopyRecordBuffer(const std::string& text) {
  if (text.empty())
    return nullptr;
  char* buffer = new char[text.size() + 1];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return buffer;
}

}  // namespace extension_recovery
