/*
 * Finds a section of a model file, verifies stored digests, and reads the section's date and phone
 * names. ReadResourceSection is the base: it turns a path into an open file with a byte range, and
 * the digest and date readers call it, do their reading and close the file. ReadResourceText works
 * on a file the caller has already positioned. The phone list it fills owns its names and is
 * released by FreePhoneList.
 */
#include "base/resource_section.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <set>
#include <vector>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/text_scramble.h"
#include "platform/base/md5.h"

namespace mirabel {
namespace {

// Leaves the position at the end of the file, so callers seek before they read.
long FileLength(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0)
    return -1;
  return std::ftell(f);
}

// Decimal text to a non-negative long; false for anything else.
bool ParseOffset(const char* text, long* value) {
  if (!*text)
    return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 0)
    return false;
  *value = v;
  return true;
}

// The three blank-separated tokens of an index entry, each at most 51 bytes.
bool EntryTokens(const char* entry, std::string tokens[3]) {
  const char* p = entry;
  for (int t = 0; t < 3; ++t) {
    while (*p == ' ')
      ++p;
    const char* start = p;
    while (*p && *p != ' ')
      ++p;
    if (p == start || p - start > kPackIndexTokenMax)
      return false;
    tokens[t].assign(start, p);
  }
  return true;
}

constexpr int kDigestOffset = 19;
constexpr int kDigestSize = 32;

// The digest of bytes [offset, offset + size) of the open file against the 32 hexadecimal
// digits stored at |stored_at|.
bool DigestMatches(FILE* f, long stored_at, long offset, long size) {
  // The digits occupy bytes 19 to 50 of the preamble and are compared by case, so they must be
  // stored in the case Md5DigestToHex produces.
  char stored[kDigestSize + 1] = {};
  if (size < 0 || std::fseek(f, stored_at + kDigestOffset, SEEK_SET) != 0 ||
      std::fread(stored, 1, kDigestSize, f) != static_cast<size_t>(kDigestSize))
    return false;
  if (std::fseek(f, offset, SEEK_SET) != 0)
    return false;
  platform::base::Md5Builder md5;
  std::vector<char> block(1 << 16);
  long left = size;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<long>(left, static_cast<long>(block.size())));
    const size_t got = std::fread(block.data(), 1, want, f);
    if (got != want)
      return false;
    md5.Update(block.data(), got);
    left -= static_cast<long>(got);
  }
  const std::string hex = platform::base::Md5DigestToHex(md5.Finish());
  return std::memcmp(hex.data(), stored, kDigestSize) == 0;
}

// The kinds whose 256-byte preamble is the section header with the payload's digest: the
// grammar and the dictionary. (The acoustic model's preamble holds its own head text; the
// pack's digest covers it.)
bool HasDigestHeader(const std::string& section) {
  return section.compare(0, 4, "f_1_") == 0 || section.compare(0, 4, "f_5_") == 0;
}

// True can also mean not checked: a null path, a plain file or an unresolved section.
// packs_checked carries the pack paths already digested, so for two sections of one pack the
// digest of the whole pack runs once, while a section's own digest is considered for each path.
bool CheckDigests(const char* model_path, std::set<std::string>* packs_checked) {
  if (!model_path)
    return true;
  const char* colon = std::strrchr(model_path, ':');
  if (!colon)
    return true;  // a plain file has no name that tells its kind
  const std::string path(model_path, colon);
  const std::string section(colon + 1);
  FILE* f = nullptr;
  long offset = 0, size = 0;
  if (!ReadResourceSection(model_path, &f, &offset, &size))
    return true;  // the readers report a missing section themselves
  bool ok = true;
  if (packs_checked->insert(path).second) {
    const long length = FileLength(f);
    ok = length >= kPackPreambleSize && DigestMatches(f, 0, kPackPreambleSize, length - kPackPreambleSize);
  }
  if (ok && HasDigestHeader(section) && size > kPackPreambleSize)
    ok = DigestMatches(f, offset, offset + kPackPreambleSize, size - kPackPreambleSize);
  std::fclose(f);
  return ok;
}

}  // namespace

bool ModelDigestsMatch(const char* model_path) {
  std::set<std::string> packs_checked;
  return CheckDigests(model_path, &packs_checked);
}

bool ModelDigestsMatch(std::initializer_list<const char*> paths) {
  std::set<std::string> packs_checked;
  for (const char* path : paths) {
    if (!CheckDigests(path, &packs_checked))
      return false;
  }
  return true;
}

// The log line appears only while logging is on, so a caller must act on the result.
bool DigestsMatch(std::initializer_list<const char*> paths) {
  if (ModelDigestsMatch(paths))
    return true;
  LogInfo("model pack damaged: a stored MD5 digest differs");
  return false;
}

// The position on success differs: a plain file is rewound to 0, while a pack is left behind its
// index, so the caller must seek to *offset before reading.
bool ReadResourceSection(const char* model_path, FILE** file, long* offset, long* size) {
  *file = nullptr;
  *offset = -1;
  *size = -1;
  if (!model_path)
    return false;
  const char* colon = std::strrchr(model_path, ':');
  if (!colon) {
    if (std::strlen(model_path) > kModelPathPartMax)
      return false;
    FILE* f = std::fopen(model_path, "rb");
    if (!f)
      return false;
    long length = FileLength(f);
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
      std::fclose(f);
      return false;
    }
    *file = f;
    *offset = 0;
    *size = length;
    return true;
  }
  const std::string path(model_path, colon);
  const std::string section(colon + 1);
  if (path.size() > kModelPathPartMax || section.size() > kModelPathPartMax)
    return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return false;
  const long length = FileLength(f);
  char index[kPackIndexSize] = {};
  if (length < 0 || std::fseek(f, kPackPreambleSize, SEEK_SET) != 0) {
    std::fclose(f);
    return false;
  }
  // A pack that ends inside its index has only the entries that are there.
  size_t got = std::fread(index, 1, sizeof index, f);
  std::memset(index + got, 0, sizeof index - got);
  for (int i = 0; i < kPackIndexEntries; ++i) {
    // An entry may fill all 100 bytes, so the copy adds the terminator that EntryTokens stops at.
    char entry[kPackIndexEntrySize + 1];
    std::memcpy(entry, index + i * kPackIndexEntrySize, kPackIndexEntrySize);
    entry[kPackIndexEntrySize] = '\0';
    if (entry[0] == '\0')
      break;
    std::string tokens[3];
    if (!EntryTokens(entry, tokens) || tokens[0] != section)
      continue;
    // The offset is tested first so that length - o cannot go negative: in a file of 1000 bytes,
    // offset 900 with size 101 fails, as 101 exceeds 100. A bad range ends the search, even if a
    // later entry has the same name.
    long o = 0, s = 0;
    if (!ParseOffset(tokens[1].c_str(), &o) || !ParseOffset(tokens[2].c_str(), &s) || o > length ||
        s > length - o) {
      break;
    }
    *file = f;
    *offset = o;
    *size = s;
    return true;
  }
  std::fclose(f);
  return false;
}

int ReadResourceDate(const char* model_path, std::string* date) {
  FILE* f = nullptr;
  long offset = 0, size = 0;
  if (!ReadResourceSection(model_path, &f, &offset, &size))
    return -1;
  if (size <= kPackPreambleSize) {
    std::fclose(f);
    return -2;
  }
  unsigned char header[kSectionHeaderSize];
  if (std::fseek(f, offset, SEEK_SET) != 0 ||
      std::fread(header, 1, sizeof header, f) != sizeof header) {
    std::fclose(f);
    return -2;
  }
  std::fclose(f);
  const char* text = reinterpret_cast<const char*>(header + kSectionDateOffset);
  // The date field may fill its 16 bytes without a terminator.
  size_t n = strnlen(text, kSectionDateSize);
  date->assign(text, n);
  if (date->empty())
    *date = "undef";
  return 0;
}

void FreePhoneList(PhoneList* list) {
  if (list->names) {
    for (int i = 1; i < list->count; ++i)
      CountedFree(list->names[i]);
    CountedFree(list->names);
  }
  *list = PhoneList();
}

// The list is freed first, so it must be default-initialized or filled earlier. It stays empty
// until all names are read. A count below 1 reads nothing and returns 1, for the null entry alone.
int ReadResourceText(FILE* file, int count, PhoneList* list, long end) {
  FreePhoneList(list);
  if (!file)
    return 0;
  thread_local char slots[kPhoneListMax + 1][kPhoneNameMax + 1];
  int name_count = 0;
  char name[kPhoneNameMax + 1];
  int len = 0;
  long left = end > 0 ? end - std::ftell(file) : -1;
  while (count >= 1 && name_count < count) {
    if (left == 0)
      return 0;
    int c = std::fgetc(file);
    if (c == EOF)
      return 0;
    if (left > 0)
      --left;
    // The terminator is scrambled like the letters, so the test for 0 follows the unscrambling.
    const uint8_t b = UnscrambleByte(static_cast<uint8_t>(c));
    if (b != 0) {
      if (len >= kPhoneNameMax)
        return 0;
      name[len++] = static_cast<char>(b);
      continue;
    }
    // Repeated terminators are skipped and do not count as names.
    if (len == 0)
      continue;
    if (name_count >= kPhoneListMax)
      return 0;
    name[len] = '\0';
    std::memcpy(slots[name_count++], name, static_cast<size_t>(len) + 1);
    len = 0;
  }
  // Entry 0 is reserved, so 40 names give 41; the limit of 254 names keeps the sum within a byte.
  const uint8_t list_count = static_cast<uint8_t>(name_count + 1);
  if (list_count == 0)
    return 0;
  list->names = CountedNew<char*>(list_count);
  if (!list->names)
    return 0;
  // Set before the copies, so that a failed one lets FreePhoneList release those already made; the
  // zeroed array leaves the remaining entries null, which CountedFree accepts.
  list->count = list_count;
  for (int i = 0; i < name_count; ++i) {
    const size_t n = std::strlen(slots[i]);
    char* copy = CountedNew<char>(n + 1);
    if (!copy) {
      FreePhoneList(list);
      return 0;
    }
    std::memcpy(copy, slots[i], n + 1);
    list->names[i + 1] = copy;
    // An id stays 0 when its name is absent, and the last duplicate wins.
    if (std::strcmp(copy, "sil") == 0)
      list->sil = static_cast<uint8_t>(i + 1);
    else if (std::strcmp(copy, "sp") == 0)
      list->sp = static_cast<uint8_t>(i + 1);
    else if (std::strcmp(copy, "*") == 0)
      list->star = static_cast<uint8_t>(i + 1);
  }
  list->names[0] = nullptr;
  return list->count;
}

// Compares exactly, by linear search; with duplicates the lowest id wins.
int FindPhone(const PhoneList& list, const char* name) {
  for (int i = 1; i < list.count; ++i) {
    if (list.names[i] && std::strcmp(list.names[i], name) == 0)
      return i;
  }
  return 0;
}

}  // namespace mirabel
