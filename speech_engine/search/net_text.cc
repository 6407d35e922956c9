#include "search/net_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/counted_alloc.h"
#include "search/slot.h"

namespace mirabel {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Copies [begin, end) into out (size bytes) with trailing blanks removed;
// false when it does not fit.
bool CopyTrimmed(const char* begin, const char* end, char* out, size_t size) {
  while (end > begin && IsBlank(end[-1]))
    --end;
  const size_t n = static_cast<size_t>(end - begin);
  if (n + 1 > size)
    return false;
  std::memcpy(out, begin, n);
  out[n] = '\0';
  return true;
}

// Every occurrence of pattern removed, in place.
void RemoveInPlace(char* text, const char* pattern) {
  const size_t n = std::strlen(pattern);
  char* at;
  while ((at = std::strstr(text, pattern)) != nullptr)
    std::memmove(at, at + n, std::strlen(at + n) + 1);
}

// Splits text at any of separators into at most max tokens of kNameSize
// bytes; -1 for too many tokens or a token too long.
int SplitTokens(const char* text, const char* separators, char (*tokens)[kNameSize], int max) {
  int count = 0;
  const char* p = text;
  while (*p) {
    while (*p && std::strchr(separators, *p))
      ++p;
    if (!*p)
      break;
    const char* start = p;
    while (*p && !std::strchr(separators, *p))
      ++p;
    const size_t n = static_cast<size_t>(p - start);
    if (count == max || n >= kNameSize)
      return -1;
    std::memcpy(tokens[count], start, n);
    tokens[count][n] = '\0';
    ++count;
  }
  return count;
}

// The alternatives of a port as an array, for the odometers.
int PortAlternatives(const Port* port, const char** out, int max) {
  int n = 0;
  for (ListCell* c = port->alternatives.head; c && n < max; c = c->next)
    out[n++] = static_cast<const char*>(c->data);
  return n;
}

bool ReadDecimal(const char*& p, int32_t* value) {
  if (!(*p >= '0' && *p <= '9'))
    return false;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < 100000000)
      v = v * 10 + (*p - '0');
    ++p;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

void FreeGramTree(GramNode* node) {
  while (node) {
    GramNode* next = node->sibling;
    FreeGramTree(node->child);
    CountedFree(node);
    node = next;
  }
}

}  // namespace mirabel
