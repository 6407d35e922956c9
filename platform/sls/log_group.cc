/*
 * Turns a LogGroup into protocol-buffer bytes and back. Encoding works from the inside out: a pair
 * or log is first written to its own string, because its length has to precede it. Decoding goes
 * the other way, copying each nested message out and giving it a Reader of its own. A malformed
 * field at any depth makes the whole decode return false.
 */
#include "platform/sls/log_group.h"

namespace platform {
namespace sls {

namespace {

constexpr int kVarint = 0;
constexpr int kLengthDelimited = 2;

// Writes seven bits at a time, lowest first, with the high bit set on all bytes but the last. 300
// becomes AC 02, and 0 still takes one byte.
void PutVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

void PutBytes(int field, const std::string& bytes, std::string* out) {
  PutVarint(static_cast<uint64_t>(field) << 3 | kLengthDelimited, out);
  PutVarint(bytes.size(), out);
  out->append(bytes);
}

// Empty strings are written too, so the pair "a" and "" becomes 0A 01 61 12 00.
std::string EncodePair(const std::pair<std::string, std::string>& pair) {
  std::string out;
  PutBytes(1, pair.first, &out);
  PutBytes(2, pair.second, &out);
  return out;
}

// Cursor over a string it only refers to, so that string must outlive the reader. at_ never passes
// the end of the data.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : data_(bytes), at_(0) {}
  bool done() const { return at_ >= data_.size(); }

  bool Varint(uint64_t* value) {
    *value = 0;
    // Ten bytes at most, with shifts 0 to 63. A tenth byte that still announces another one ends
    // in false.
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= data_.size())
        return false;
      uint8_t byte = static_cast<uint8_t>(data_[at_++]);
      *value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80))
        return true;
    }
    return false;
  }

  // Reads one field: its number, wire type and (for length-delimited) bytes.
  bool Field(int* field, int* type, uint64_t* number, std::string* bytes) {
    uint64_t key = 0;
    if (!Varint(&key))
      return false;
    *field = static_cast<int>(key >> 3);
    *type = static_cast<int>(key & 7);
    if (*type == kVarint)
      return Varint(number);
    // Other wire types are refused, not skipped, so a message holding a fixed-width field fails to
    // decode.
    if (*type != kLengthDelimited)
      return false;
    uint64_t length = 0;
    // Comparing with what remains, instead of adding length to at_, keeps a huge length from
    // wrapping around.
    if (!Varint(&length) || length > data_.size() - at_)
      return false;
    bytes->assign(data_, at_, length);
    at_ += length;
    return true;
  }

 private:
  const std::string& data_;
  size_t at_;
};

bool DecodePair(const std::string& bytes, std::pair<std::string, std::string>* pair) {
  Reader reader(bytes);
  while (!reader.done()) {
    int field = 0, type = 0;
    uint64_t number = 0;
    std::string value;
    if (!reader.Field(&field, &type, &number, &value) || type != kLengthDelimited)
      return false;
    // A repeated field overwrites the earlier value, and other field numbers are passed over.
    if (field == 1)
      pair->first = value;
    else if (field == 2)
      pair->second = value;
  }
  return true;
}

bool DecodeLog(const std::string& bytes, LogRecord* log) {
  Reader reader(bytes);
  while (!reader.done()) {
    int field = 0, type = 0;
    uint64_t number = 0;
    std::string value;
    if (!reader.Field(&field, &type, &number, &value))
      return false;
    if (field == 1 && type == kVarint) {
      log->time = static_cast<uint32_t>(number);
    } else if (field == 2 && type == kLengthDelimited) {
      std::pair<std::string, std::string> pair;
      if (!DecodePair(value, &pair))
        return false;
      log->contents.push_back(std::move(pair));
    }
  }
  return true;
}

}  // namespace

// A log with time 5 and the pair "a", "b" becomes 08 05 12 06 and the six bytes of the pair, all
// behind 0A 0A in the group.
std::string EncodeLogGroup(const LogGroup& group) {
  std::string out;
  for (const LogRecord& log : group.logs) {
    std::string encoded;
    PutVarint(1 << 3 | kVarint, &encoded);
    PutVarint(log.time, &encoded);
    for (const auto& pair : log.contents)
      PutBytes(2, EncodePair(pair), &encoded);
    PutBytes(1, encoded, &out);
  }
  if (!group.topic.empty())
    PutBytes(3, group.topic, &out);
  if (!group.source.empty())
    PutBytes(4, group.source, &out);
  for (const auto& tag : group.tags)
    PutBytes(6, EncodePair(tag), &out);
  return out;
}

bool DecodeLogGroup(const std::string& bytes, LogGroup* group) {
  *group = LogGroup();
  Reader reader(bytes);
  while (!reader.done()) {
    int field = 0, type = 0;
    uint64_t number = 0;
    std::string value;
    if (!reader.Field(&field, &type, &number, &value))
      return false;
    // Field has already consumed the number, so moving on is enough to ignore it.
    if (type != kLengthDelimited)
      continue;
    if (field == 1) {
      LogRecord log;
      if (!DecodeLog(value, &log))
        return false;
      group->logs.push_back(std::move(log));
    } else if (field == 3) {
      group->topic = value;
    } else if (field == 4) {
      group->source = value;
    } else if (field == 6) {
      std::pair<std::string, std::string> tag;
      if (!DecodePair(value, &tag))
        return false;
      group->tags.push_back(std::move(tag));
    }
  }
  return true;
}

}  // namespace sls
}  // namespace platform
