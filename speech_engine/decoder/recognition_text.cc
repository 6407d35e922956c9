/*
 * Extracts lower-cased words from a decoder text and writes them, with the duration, as JSON
 * members, both within the caller's buffer size.
 */
#include "decoder/recognition_text.h"

#include <cstdio>
#include <cstring>

#include "base/text_utils.h"

namespace mirabel {

bool RecognitionWords(const char* text, char* words, size_t size) {
  if (!text || !std::strchr(text, '[') || size == 0)
    return false;
  const char* close = std::strchr(text, ']');
  if (!close)
    return false;
  const char* from = std::strstr(close + 1, "sil ");
  if (!from)
    from = close + 1;
  size_t n = 0;
  // With "[x]foo sil Turn sil On" the copy starts at the first "sil " and yields "turn on"; one
  // byte stays free for the terminator.
  while (*from && n + 1 < size) {
    if (std::strncmp(from, "sil ", 4) == 0) {
      from += 4;
      continue;
    }
    const char c = *from++;
    words[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  words[n] = 0;
  return true;
}

void FormatRecognitionResult(const char* words, double seconds, char* out, size_t size) {
  if (!out || size == 0)
    return;
  char tail[64];
  std::snprintf(tail, sizeof tail, "\"],\"speech_duration\":%.2f", seconds);
  CopyText(out, size, "\"nbest\":[\"");
  // Room for the tail is set aside first, so long words cannot push out the closing JSON: a
  // 25-byte tail in 100 bytes leaves 75.
  const size_t room = size > std::strlen(tail) ? size - std::strlen(tail) : 0;
  // Whole words only: each with the blank that follows it.
  for (const char* w = words; w && *w;) {
    const char* blank = std::strchr(w, ' ');
    const size_t length = blank ? static_cast<size_t>(blank - w) + 1 : std::strlen(w);
    if (!AppendJsonEscaped(out, room, w, length))
      break;
    w += length;
  }
  AppendText(out, size, tail);
}

}  // namespace mirabel
