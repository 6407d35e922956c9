/*
 * Handles line-based input and bounded text output. The two line readers walk a file or a text in
 * memory, drop oversized lines and return the others in the caller's buffer, so the next call with
 * that buffer overwrites the line. The append functions find the end of out with strlen, so it
 * must already be terminated when they are called.
 */
#include "base/text_utils.h"

#include <cstring>

namespace mirabel {

void TrimLineEnds(char* text) {
  if (!text)
    return;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\t' || text[n - 1] == '\r'))
    text[--n] = '\0';
}

void TrimBlanks(char* text) {
  if (!text)
    return;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
    text[--n] = '\0';
}

char* ReadFileLine(char* buffer, int size, FILE* file, long end, int* rejected) {
  if (!buffer || size < 2 || !file)
    return nullptr;
  buffer[0] = '\0';
  for (;;) {
    // end is an absolute file offset, compared with ftell. Without a limit left stays -1, so the
    // left != 0 test below never stops the loop.
    long left = -1;
    if (end > 0) {
      left = end - std::ftell(file);
      if (left <= 0)
        return nullptr;
    }
    // Read one physical line, never more than the buffer holds; a line that
    // does not fit is consumed to its end and rejected as a whole.
    int len = 0;
    bool too_long = false;
    bool any = false;
    int c;
    while (left != 0 && (c = std::fgetc(file)) != EOF) {
      if (left > 0)
        --left;
      any = true;
      if (c == '\n')
        break;
      if (len < size - 1)
        buffer[len++] = static_cast<char>(c);
      else
        too_long = true;
    }
    buffer[len] = '\0';
    // A blank line still sets any through its newline, so this ends the search only when no byte
    // could be read.
    if (!any)
      return nullptr;
    if (too_long) {
      if (rejected)
        ++*rejected;
      buffer[0] = '\0';
      continue;
    }
    // Line ends go first: in "ab \r" the carriage return would otherwise hide the space from
    // TrimBlanks.
    TrimLineEnds(buffer);
    TrimBlanks(buffer);
    if (buffer[0] != '\0')
      return buffer;
  }
}

char* ReadTextLine(char* buffer, int size, const char** cursor, int* rejected) {
  if (!buffer || size < 2 || !cursor || !*cursor)
    return nullptr;
  buffer[0] = '\0';
  const char* p = *cursor;
  for (;;) {
    int len = 0;
    bool too_long = false;
    // Only LF or CRLF ends a line; a lone carriage return stays in the text.
    while (*p && *p != '\n' && !(p[0] == '\r' && p[1] == '\n')) {
      if (len < size - 1)
        buffer[len++] = *p;
      else
        too_long = true;
      ++p;
    }
    buffer[len] = '\0';
    if (!*p) {
      *cursor = p;
      if (too_long) {
        if (rejected)
          ++*rejected;
        buffer[0] = '\0';
        return nullptr;
      }
      return len > 0 ? buffer : nullptr;
    }
    p += (*p == '\r') ? 2 : 1;
    if (too_long) {
      if (rejected)
        ++*rejected;
      buffer[0] = '\0';
      continue;
    }
    TrimBlanks(buffer);
    if (buffer[0] != '\0') {
      *cursor = p;
      return buffer;
    }
  }
}

// Empty fields are dropped, as current advances only after a field that received bytes: "a,,b"
// split at "," gives 2 fields, and "a," gives 1.
int SplitString(const char* text,
                const char* separator,
                char (*fields)[kSplitFieldSize],
                int max_fields) {
  if (!fields || max_fields <= 0)
    return 0;
  for (int i = 0; i < max_fields; ++i)
    fields[i][0] = '\0';
  if (!text || !*text || !separator || !*separator)
    return 0;
  const size_t sep_len = std::strlen(separator);
  int current = 0;
  int len = 0;
  for (const char* p = text; *p;) {
    if (std::strncmp(p, separator, sep_len) == 0) {
      p += sep_len;
      if (len > 0) {
        ++current;
        len = 0;
      }
      continue;
    }
    // Tested when a byte needs storing, not at the separator, so trailing separators after the
    // last allowed field are no error.
    if (current >= max_fields)
      return -1;
    if (len >= kSplitFieldSize - 1)
      return -2;
    fields[current][len++] = *p++;
    fields[current][len] = '\0';
  }
  return len > 0 ? current + 1 : current;
}

// One pass that does not rescan its output: removing "ab" from "aabb" leaves "ab". Without a match
// the whole text is copied, so out needs room for strlen(text) + 1 bytes.
char* RemoveAll(const char* text, const char* pattern, char* out) {
  if (!text || !*text || !pattern || !*pattern || !out)
    return nullptr;
  const size_t n = std::strlen(pattern);
  char* o = out;
  for (const char* p = text; *p;) {
    if (std::strncmp(p, pattern, n) == 0) {
      p += n;
      continue;
    }
    *o++ = *p++;
  }
  *o = '\0';
  return out;
}

bool IsLetter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

namespace {

bool EndsWith(const char* text, size_t len, const char* tail) {
  const size_t n = std::strlen(tail);
  return len >= n && std::memcmp(text + len - n, tail, n) == 0;
}

}  // namespace

char* CopyText(char* out, size_t size, const char* text) {
  if (!out || size == 0)
    return out;
  size_t n = text ? std::strlen(text) : 0;
  if (n >= size) {
    // text[n] is the first byte dropped; while it is a UTF-8 continuation byte, the cut lies
    // inside a character. With size 4, "a么" (1 + 3 bytes) starts at n = 3 and backs off to 1,
    // leaving "a".
    n = size - 1;
    // Back off to the start of a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
      --n;
  }
  if (n)
    std::memcpy(out, text, n);
  out[n] = 0;
  return out;
}

void AppendText(char* out, size_t size, const char* text) {
  const size_t used = std::strlen(out);
  if (used + 1 < size)
    CopyText(out + used, size - used, text);
}

bool AppendJsonEscaped(char* out, size_t size, const char* text, size_t length) {
  const size_t used = std::strlen(out);
  size_t at = used;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char escaped[8];
    if (c == '"' || c == '\\')
      std::snprintf(escaped, sizeof escaped, "\\%c", c);
    else if (c < 0x20)
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
    else
      escaped[0] = static_cast<char>(c), escaped[1] = 0;
    const size_t n = std::strlen(escaped);
    // The extra 1 reserves the terminator. On failure, ending out at used again hides the pieces
    // already copied.
    if (at + n + 1 > size) {
      out[used] = 0;
      return false;
    }
    std::memcpy(out + at, escaped, n);
    at += n;
  }
  out[at] = 0;
  return true;
}

// The endings are compared as raw bytes, so a text that already ends in punctuation or a blank
// matches none of them and gets the full stop.
void AppendSentenceMark(char* text) {
  if (!text || !*text)
    return;
  static const char* const kQuestionEnds[] = {"么", "麼", "吗", "好不好", "行不行"};
  const size_t len = std::strlen(text);
  for (const char* tail : kQuestionEnds) {
    if (EndsWith(text, len, tail)) {
      std::strcat(text, "？");
      return;
    }
  }
  std::strcat(text, "。");
}

}  // namespace mirabel
