/*
 * Replays a script of reads on two readers, one built from the parameter text and one from its
 * parsed value, and works out each expected outcome from the jsoncpp tree. Each reader has its own
 * expected state, which CheckRead uses to predict a read and then takes over from the reader, so
 * the reads must run in script order. Expect aborts the run at the first outcome that differs.
 */
#include "plugins/fuzz/brenlow_param_reads.h"

#include <climits>
#include <cstring>
#include <string>

#include <json/value.h>

#include "platform/base/json.h"
#include "plugins/brenlow/param_reader.h"

namespace plugins_fuzz {

namespace {

// Keys the seeds hold: names with a range of their own, names without one,
// and the empty name.
constexpr const char* kKeys[] = {
    "idx",       "nFps",        "nWidth",      "nBitrate",
    "nChannels", "nSampleRate", "logFileSize", "nIntervalSecond",
    "bEnable",   "deviceId",    "pszStreamID", "index",
    "volume",    "mode",        "config",      "",
};
// Key bytes are taken modulo this count of 16, so byte 18 picks index 2, "nWidth".
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// What a page may set under these names, wherever they are read: a publish
// channel, a frame rate, a picture side, a bit rate, audio channels and
// sample rate, the SDK's log file size, a key frame interval.
struct Range {
  const char* key;
  long long low;
  long long high;
};
constexpr Range kRanges[] = {
    {"idx", 0, 1},
    {"nFps", 1, 60},
    {"nWidth", 0, 16384},
    {"nBitrate", 0, 100000000},
    {"nChannels", 1, 8},
    {"nSampleRate", 0, 192000},
    {"logFileSize", 0, 1LL << 30},
    {"nIntervalSecond", 0, 3600},
};

// Bounds are inclusive: "nFps" takes 60 and refuses 61. A name outside the table passes with any
// value. The value is a long long so that an unsigned member above INT_MAX is compared without
// wrapping to a negative number.
bool WithinRange(const char* key, long long value) {
  for (const Range& range : kRanges) {
    if (std::strcmp(range.key, key) == 0)
      return value >= range.low && value <= range.high;
  }
  return true;
}

// kKinds is the count, not a kind. A kind byte is taken modulo it, so 13 gives 5, kArray;
// reordering the list changes what a stored script does.
enum ReadKind { kUint, kInt, kBool, kText, kObject, kArray, kOptionalInt, kOptionalBool, kKinds };

// Some of these lie outside a key's range, such as 16385 for "nWidth": a fallback must come back
// as it is, without a range check.
constexpr int kIntFallbacks[] = {0, -1, 1, 60, 16385, INT_MIN, INT_MAX, 7};

// What a failed read must leave in its output.
constexpr unsigned int kUntouchedUint = 0xA5A5A5A5u;
constexpr int kUntouchedInt = -0x5A5A5A5A;
const char kUntouchedText[] = "\x01untouched";

// Holds an element so that a failed read which cleared its output or set it to null compares
// unequal.
Json::Value UntouchedValue() {
  Json::Value value(Json::arrayValue);
  value.append("untouched");
  return value;
}

// Reads one key on `reader`, whose expected state is `*ok`, and checks the
// outcome against the parsed object (null when the text is no object).
void CheckRead(brenlow::ParamReader* reader,
               bool* ok,
               const Json::Value& object,
               const ParamRead& read) {
  const char* key = kKeys[read.key % kKeyCount];
  const Json::Value* member = nullptr;
  // After a failed read the member stays null even if the key is there, so each later read is
  // expected to fail too. That is how the sticky failure is checked.
  if (*ok && object.isMember(key))
    member = &object[key];
  switch (read.kind % kKinds) {
    case kUint: {
      // The type test comes first because asUInt raises an error on a value it cannot convert.
      // jsoncpp's isUInt also accepts a whole real, so 30.0 counts as 30.
      const bool success = member && member->isUInt() && WithinRange(key, member->asUInt());
      unsigned int out = kUntouchedUint;
      reader->Uint(key, &out);
      Expect(reader->ok() == success, "Uint succeeds just on an unsigned member in range");
      // A double holds each 32-bit integer exactly, so the second comparison would show a fraction
      // that had been cut off.
      Expect(success ? out == member->asUInt() && out == member->asDouble() : out == kUntouchedUint,
             "Uint gives the member's value, or leaves its output");
      break;
    }
    case kInt:
    case kOptionalInt: {
      const bool optional = read.kind % kKinds == kOptionalInt;
      const int fallback = kIntFallbacks[read.arg % (sizeof(kIntFallbacks) / sizeof(int))];
      // A null member alone does not mean an absent key, since it is also null once a read has
      // failed.
      const bool absent = *ok && !member;
      // Only absence brings in the fallback. For OptionalInt on "nFps", a missing key succeeds,
      // while a present 61 or null fails.
      const bool success =
          (optional && absent) || (member && member->isInt() && WithinRange(key, member->asInt()));
      int out = kUntouchedInt;
      if (optional)
        reader->OptionalInt(key, fallback, &out);
      else
        reader->Int(key, &out);
      Expect(reader->ok() == success, "Int succeeds just on an integer member in range");
      if (!success)
        Expect(out == kUntouchedInt, "a failed Int leaves its output");
      else if (absent)
        Expect(out == fallback, "OptionalInt gives the fallback for an absent key");
      else
        Expect(out == member->asInt() && out == member->asDouble(), "Int gives the member's value");
      break;
    }
    case kBool:
    case kOptionalBool: {
      const bool optional = read.kind % kKinds == kOptionalBool;
      // Bit 0 is the fallback and bit 1 the starting output, so arg 2 means fallback false and
      // output true.
      const bool fallback = read.arg & 1;
      const bool absent = *ok && !member;
      const bool success = (optional && absent) || (member && member->isBool());
      // A bool has no value that a read could not give, so the value a
      // failed read must leave comes from the script.
      const bool untouched = read.arg & 2;
      bool out = untouched;
      if (optional)
        reader->OptionalBool(key, fallback, &out);
      else
        reader->Bool(key, &out);
      Expect(reader->ok() == success, "Bool succeeds just on a bool member");
      // Failure is tested first and absence second, so the member is dereferenced only when there
      // is one.
      Expect(out == (!success ? untouched
                     : absent ? fallback
                              : member->asBool()),
             "Bool gives the member's value or the fallback for an absent key, or leaves its "
             "output");
      break;
    }
    case kText: {
      // isString is needed because asString would also convert numbers and booleans.
      const bool success = member && member->isString();
      std::string out = kUntouchedText;
      reader->Text(key, &out);
      Expect(reader->ok() == success, "Text succeeds just on a string member");
      Expect(out == (success ? member->asString() : std::string(kUntouchedText)),
             "Text gives the member's bytes, or leaves its output");
      break;
    }
    case kObject:
    case kArray: {
      const bool array = read.kind % kKinds == kArray;
      const bool success = member && (array ? member->isArray() : member->isObject());
      Json::Value out = UntouchedValue();
      if (array)
        reader->Array(key, &out);
      else
        reader->Object(key, &out);
      Expect(reader->ok() == success, "Object and Array succeed just on a member of their kind");
      Expect(out == (success ? *member : UntouchedValue()),
             "Object and Array give the member, or leave their output");
      break;
    }
  }
  *ok = reader->ok();
}

}  // namespace

void CheckBrenlowParamReads(const ParamReads& input) {
  Json::Value parsed;
  const bool parses = platform::base::ParseJson(input.text, &parsed);
  const Json::Value none;
  // A failed parse and a non-object both become null here, in which no key is found. This is a
  // reference, not a copy, so member pointers lead into `parsed` or `none`.
  const Json::Value& object = parses && parsed.isObject() ? parsed : none;

  brenlow::ParamReader from_text(input.text);
  brenlow::ParamReader from_value(parsed);
  Expect(from_text.ok() == object.isObject(), "a text reader is ok just for an object");
  Expect(from_value.ok() == object.isObject(), "a value reader is ok just for an object");
  if (from_text.ok())
    Expect(from_text.root() == object, "a text reader holds the parsed object");

  // The states are kept apart so that each reader is judged by its own history.
  bool text_ok = from_text.ok();
  bool value_ok = from_value.ok();
  for (const ParamRead& read : input.reads) {
    CheckRead(&from_text, &text_ok, object, read);
    CheckRead(&from_value, &value_ok, object, read);
  }
}

}  // namespace plugins_fuzz
