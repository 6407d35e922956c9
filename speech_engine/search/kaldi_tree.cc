/*
 * Parses a serialized kaldi tree into linked nodes and walks them to answer which state an event
 * maps to. KaldiReader moves one cursor through the byte range, and its methods call each other in
 * the order the bytes come, so the first failure ends the parse. A node is attached to its parent
 * only when complete, and the call that allocated it frees it on failure. Answers are checked
 * against the state count during the parse, which lets Lookup return them as they are.
 */
#include "search/kaldi_tree.h"

#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"

namespace mirabel {

enum KaldiMapType { kConstantMap, kSplitMap, kTableMap };

// One struct serves all three kinds of map. Pointers that a kind does not use must stay null,
// because FreeMap follows them without looking at the type. A map owns its children, its set and
// its table.
struct KaldiEventMap {
  int type;
  int key;           // split and table maps
  int answer;        // constant maps
  int32_t* yes_set;  // split maps: ascending values
  int32_t yes_count;
  KaldiEventMap* yes;
  KaldiEventMap* no;
  KaldiEventMap** table;  // table maps: size slots, each may be null
  uint32_t table_size;
};

namespace {

constexpr uint8_t kInt32Marker = 0x04;
constexpr uint8_t kUint32Marker = 0xFC;  // the size 4 negated marks an unsigned type
// The smallest map ("NULL ") takes five bytes; a table larger than the bytes
// left could only be a damaged size.
constexpr size_t kSmallestMapBytes = 5;

// Also handles a half-read map: table_size is set only once the table exists, and slots not yet
// read are null.
void FreeMap(KaldiEventMap* map) {
  if (!map)
    return;
  FreeMap(map->yes);
  FreeMap(map->no);
  if (map->table) {
    for (uint32_t i = 0; i < map->table_size; ++i)
      FreeMap(map->table[i]);
    CountedFree(map->table);
  }
  CountedFree(map->yes_set);
  CountedFree(map);
}

// Printable ASCII without the space, which is what ends a token.
bool IsTokenChar(uint8_t c) {
  return c > 0x20 && c < 0x7F;
}

// Borrows the bytes, which must outlive it. The cursor is not restored after a failure, so a
// reader that has failed cannot be used further.
class KaldiReader {
 public:
  KaldiReader(const uint8_t* bytes, size_t size, int state_count)
      : p_(bytes), end_(bytes + size), state_count_(state_count) {}

  // The outputs are written only after the closing token matched, so a failed parse leaves the
  // caller's values alone.
  bool ReadObject(KaldiEventMap** map, int* width, int* central) {
    char token[64];
    int32_t n = 0, p = 0;
    if (!ExpectToken("ContextDependency") || !ReadInt32(&n) || !ReadInt32(&p) ||
        !ReadToken(token, sizeof token))
      return false;
    if (std::strcmp(token, "ToPdf") != 0)
      return Fail("kaldi-tree: Got unexpected token, reading context-dependency object");
    KaldiEventMap* read = nullptr;
    if (!ReadMap(&read, 0))
      return false;
    // A "NULL" map is valid inside a tree but not as the whole tree: KaldiTree::loaded would take
    // it for nothing loaded.
    if (!read)
      return Fail("kaldi-tree: return null map");
    // The finished map belongs to this method until it is handed over, so it has to be freed here.
    if (!ExpectToken("EndContextDependency")) {
      FreeMap(read);
      return false;
    }
    *map = read;
    *width = n;
    *central = p;
    return true;
  }

 private:
  static bool Fail(const char* text) {
    LogMessage(text, kLogSerious);
    return false;
  }

  size_t left() const { return static_cast<size_t>(end_ - p_); }

  // The capacity includes the terminating zero, so a 64-byte buffer takes 63 characters.
  bool ReadToken(char* out, size_t capacity) {
    size_t n = 0;
    while (p_ < end_ && IsTokenChar(*p_)) {
      if (n + 1 >= capacity)
        return Fail("kaldi-tree: failed to read token at file position");
      out[n++] = static_cast<char>(*p_++);
    }
    out[n] = '\0';
    if (n == 0)
      return Fail("kaldi-tree: failed to read token at file position");
    // Exactly one space is consumed. The binary bytes of an integer may follow at once, and
    // skipping more could swallow part of them.
    if (p_ >= end_ || *p_ != ' ')
      return Fail("kaldi-tree: expected space after token, saw instead");
    ++p_;
    return true;
  }

  bool ExpectToken(const char* expected) {
    char token[64];
    if (!ReadToken(token, sizeof token))
      return false;
    if (std::strcmp(token, expected) != 0) {
      LogMessageF(kLogSerious, "kaldi-tree: expected token %s, got %s", expected, token);
      return false;
    }
    return true;
  }

  // Reads a marker byte and four little-endian bytes: 04 2C 01 00 00 gives 300. The length is
  // tested before the marker, so nothing is read past the end.
  bool ReadMarked(uint8_t marker, uint32_t* value) {
    if (left() < 5 || *p_ != marker)
      return Fail("kaldi-tree: failed to read integer");
    ++p_;
    *value = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 |
             static_cast<uint32_t>(p_[2]) << 16 | static_cast<uint32_t>(p_[3]) << 24;
    p_ += 4;
    return true;
  }

  bool ReadInt32(int32_t* value) {
    uint32_t raw = 0;
    if (!ReadMarked(kInt32Marker, &raw))
      return false;
    // Copies the bit pattern, so four FF bytes become -1, the key that stands for the state.
    std::memcpy(value, &raw, sizeof raw);
    return true;
  }

  // For values without a marker of their own. It does not log; ReadSet does that for the count.
  bool ReadRawInt32(int32_t* value) {
    if (left() < 4)
      return false;
    uint32_t raw = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 |
                   static_cast<uint32_t>(p_[2]) << 16 | static_cast<uint32_t>(p_[3]) << 24;
    std::memcpy(value, &raw, sizeof raw);
    p_ += 4;
    return true;
  }

  // One marker covers the whole set; the count and the values follow without any.
  bool ReadSet(KaldiEventMap* map) {
    int32_t count = 0;
    if (left() < 1 || *p_ != kInt32Marker)
      return Fail("kaldi-tree: failed to read integer set");
    ++p_;
    // With 40 bytes left at most 10 values are accepted. This bounds the allocation and means the
    // reads in the loop below cannot run short, so their result is not tested.
    if (!ReadRawInt32(&count) || count < 0 || static_cast<size_t>(count) > left() / 4)
      return Fail("kaldi-tree: failed to read integer set");
    if (count > 0 && !(map->yes_set = CountedNew<int32_t>(count)))
      return Fail("kaldi-tree: out of memory");
    map->yes_count = count;
    for (int32_t i = 0; i < count; ++i) {
      ReadRawInt32(&map->yes_set[i]);
      // InSet searches by halving and needs the order; duplicates are refused as well.
      if (i > 0 && map->yes_set[i] <= map->yes_set[i - 1])
        return Fail("kaldi-tree: integer set not ascending");
    }
    return true;
  }

  // *out stays null for a "NULL" map.
  bool ReadMap(KaldiEventMap** out, int depth) {
    *out = nullptr;
    if (depth >= kMaxKaldiMapDepth)
      return Fail("kaldi-tree: event map nested too deep");
    if (p_ >= end_)
      return Fail("kaldi-tree: failed to read token at file position");
    // Only peeks at the first letter. The full token is matched by ExpectToken, here for "NULL"
    // and in ReadBody for the other kinds.
    switch (*p_) {
      case 'N':
        return ExpectToken("NULL");
      case 'C':
      case 'S':
      case 'T':
        break;
      default:
        return Fail("kaldi-tree: unexpected character reading event map");
    }
    KaldiEventMap* map = CountedNew<KaldiEventMap>(1);
    if (!map)
      return Fail("kaldi-tree: out of memory");
    const bool ok = ReadBody(map, depth);
    // The one place that cleans up after ReadBody: children already read hang on map and go with
    // it.
    if (!ok) {
      FreeMap(map);
      return false;
    }
    *out = map;
    return true;
  }

  // Needs at least one byte left and a first letter of C, S or T, both settled by ReadMap; what is
  // neither C nor S is read as a table.
  bool ReadBody(KaldiEventMap* map, int depth) {
    if (*p_ == 'C') {
      map->type = kConstantMap;
      int32_t answer = 0;
      if (!ExpectToken("CE") || !ReadInt32(&answer))
        return false;
      if (answer < 0 || answer >= state_count_) {
        LogMessageF(kLogSerious, "kaldi-tree: answer %d is not below the state count %d", answer,
                    state_count_);
        return false;
      }
      map->answer = answer;
      return true;
    }
    if (*p_ == 'S') {
      map->type = kSplitMap;
      int32_t key = 0;
      // The && chain follows the byte order: key, set, opening brace, yes map, no map, closing
      // brace. The comma expression stores the key between two reads.
      return ExpectToken("SE") && ReadInt32(&key) && (map->key = key, ReadSet(map)) &&
             ExpectToken("{") && ReadMap(&map->yes, depth + 1) && ReadMap(&map->no, depth + 1) &&
             ExpectToken("}");
    }
    map->type = kTableMap;
    int32_t key = 0;
    uint32_t size = 0;
    if (!ExpectToken("TE") || !ReadInt32(&key) || !ReadMarked(kUint32Marker, &size))
      return false;
    map->key = key;
    // With 100 bytes left no more than 20 slots can be real, so a larger size is refused before
    // memory is requested for it.
    if (size > left() / kSmallestMapBytes)
      return Fail("kaldi-tree: table size exceeds the section");
    if (!ExpectToken("("))
      return false;
    if (size > 0 && !(map->table = CountedNew<KaldiEventMap*>(size)))
      return Fail("kaldi-tree: out of memory");
    map->table_size = size;
    for (uint32_t i = 0; i < size; ++i) {
      if (!ReadMap(&map->table[i], depth + 1))
        return false;
    }
    return ExpectToken(")");
  }

  const uint8_t* p_;
  const uint8_t* end_;
  int state_count_;
};

// Maps an event key to its argument. A key outside -1 to 2, such as a phone further away in a
// wider context, has no value, and the lookup then gives no answer.
bool EventValue(int key, int left, int centre, int right, int state, int* value) {
  switch (key) {
    case -1:
      *value = state;
      return true;
    case 0:
      *value = left;
      return true;
    case 1:
      *value = centre;
      return true;
    case 2:
      *value = right;
      return true;
    default:
      return false;
  }
}

// An empty set starts with hi at -1 and contains nothing, so its split takes the "no" side.
bool InSet(const KaldiEventMap* map, int value) {
  int lo = 0, hi = map->yes_count - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (map->yes_set[mid] == value)
      return true;
    if (map->yes_set[mid] < value)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return false;
}

}  // namespace

KaldiTree::~KaldiTree() {
  Release();
}

// The members change only on success, so after a failure the tree stays as Release left it, not
// loaded.
bool KaldiTree::Read(const uint8_t* bytes, size_t size, int state_count) {
  Release();
  KaldiReader reader(bytes, size, state_count);
  return reader.ReadObject(&map_, &width_, &central_);
}

void KaldiTree::Release() {
  FreeMap(map_);
  map_ = nullptr;
  width_ = central_ = 0;
}

int KaldiTree::Lookup(int left, int centre, int right, int state) const {
  const KaldiEventMap* map = map_;
  // Every step goes one level deeper, and the read refused deeper maps.
  while (map) {
    if (map->type == kConstantMap)
      return map->answer;
    int value = 0;
    if (!EventValue(map->key, left, centre, right, state, &value))
      return -1;
    if (map->type == kSplitMap) {
      map = InSet(map, value) ? map->yes : map->no;
    } else {
      // The sign is tested first, because a negative value cast to unsigned would turn into a huge
      // index.
      if (value < 0 || static_cast<uint32_t>(value) >= map->table_size)
        return -1;
      map = map->table[value];
    }
  }
  // Reached through a null child, which is how a "NULL" map says that it has no answer.
  return -1;
}

}  // namespace mirabel
