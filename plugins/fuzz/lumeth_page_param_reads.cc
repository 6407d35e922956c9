/*
 * Runs each scripted read on lumeth::PageParams and compares it with a result worked out from the
 * jsoncpp tree, aborting through Expect on a difference. PageParamsCheck carries the state from
 * read to read: the expected ok state falls at the first expected failure and does not rise again.
 * Typed reads go through Answered, which updates that state, while Has and the loose reads go
 * through Unchanged, which only compares it. The order of the script therefore matters.
 */
#include "plugins/fuzz/lumeth_page_param_reads.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <json/value.h>

#include "platform/base/json.h"
#include "plugins/lumeth/page_params.h"

namespace plugins_fuzz {

namespace {

// The last name is empty, so key bytes 15 and 31 both ask for the member named "".
constexpr const char* kKeys[] = {
    "id",  "mute",    "width",        "height",   "x",         "y",      "frameRate", "renderid",
    "url", "bitrate", "milliseconds", "fileName", "classType", "confId", "volume",    "",
};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// The ranges the plug-in asks IntIn for, the whole int range, and ranges of
// one value, of negative values and of none.
struct Range {
  // Both bounds are inclusive. With low above high, as in {3, 2}, no value fits and the read must
  // fail.
  int low;
  int high;
};
constexpr Range kIntInRanges[] = {
    {0, lumeth::kMaxBitRate},
    {0, 3},
    {0, lumeth::kMaxBufferMs},
    {lumeth::kMinStatisticsMs, lumeth::kMaxStatisticsMs},
    {INT_MIN, INT_MAX},
    {0, 0},
    {-5, -1},
    {3, 2},
};

// kKinds is the count of 14 that a kind byte is taken modulo: byte 20 gives 6, kString. Reordering
// the kinds changes what stored scripts do.
enum ReadKind {
  kInt,
  kIntIn,
  kSize,
  kRate,
  kCoordinate,
  kBool,
  kString,
  kArray,
  kFloat,
  kText,
  kOptionalText,
  kHas,
  kLooseInt,
  kLooseText,
  kKinds
};

// What a failed read must leave in its output.
constexpr int kUntouchedInt = -0x5A5A5A5A;
// A failed Float is checked byte for byte against this; -1234.5 has an exact float form.
constexpr float kUntouchedFloat = -1234.5f;
const char kUntouchedText[] = "\x01untouched";

// An object, because only Array uses it: no array member can equal it, so an untouched output
// cannot pass for a successful read.
Json::Value UntouchedValue() {
  Json::Value value(Json::objectValue);
  value["untouched"] = true;
  return value;
}

// Goes by the stored type, since jsoncpp would also convert null and booleans to a number.
bool IsNumber(const Json::Value& value) {
  return value.type() == Json::intValue || value.type() == Json::uintValue ||
         value.type() == Json::realValue;
}

// Whether `text` is the text form of the number `number`: it parses again
// to the same value, an integer keeping every digit.
bool IsTextOfNumber(const std::string& text, const Json::Value& number) {
  // A JSON parser skips white space around a value, so " 5" would parse back to 5 and must be
  // refused beforehand.
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos)
    return false;
  Json::Value again;
  // Text such as true or a quoted "5" parses as well, but not to a number.
  if (!platform::base::ParseJson(text, &again) || !IsNumber(again))
    return false;
  // Integers are compared as integers because a double cannot tell 9007199254740992 from
  // 9007199254740993.
  switch (number.type()) {
    case Json::intValue:
      return again.type() == Json::intValue && again.asLargestInt() == number.asLargestInt();
    case Json::uintValue:
      // The type may differ here: isUInt64 also accepts a non-negative value stored as intValue.
      return again.isUInt64() && again.asLargestUInt() == number.asLargestUInt();
    default:
      // Reals need only the same value, so 1.0 may be written as 1.
      return again.asDouble() == number.asDouble();
  }
}

// The text form of a member for Text: what it must give.
std::string TextOf(const Json::Value& member) {
  // Numbers do not come here; Read sends them to IsTextOfNumber. Null falls through to the empty
  // string.
  if (member.isString())
    return member.asString();
  if (member.isBool())
    return member.asBool() ? "true" : "false";
  return "";
}

// Holds the reader under test, the tree it is compared with and the expected state for one script.
// The tree belongs to the caller and must outlive this object.
class PageParamsCheck {
 public:
  // `parsed` must come from the same `text`, since the reader parses the text itself.
  PageParamsCheck(const std::string& text, const Json::Value& parsed, bool parses)
      : params_(text), parsed_(parsed), object_(parses && parsed.isObject()) {
    ok_ = object_;
    Expect(params_.ok() == ok_, "the reader is ok just for an object");
    // Compared even when the reader is not ok: for the text [1] it must still hold that array.
    Expect(params_.value() == parsed_, "the reader holds the parsed value");
  }

  void Read(const ParamRead& read) {
    const char* key = kKeys[read.key % kKeyCount];
    // Present whatever reads failed before; the typed reads see it only
    // while ok.
    const Json::Value* present = nullptr;
    // object_ is tested first because jsoncpp's isMember raises an error on a value that is
    // neither an object nor null.
    if (object_ && parsed_.isMember(key))
      present = &parsed_[key];
    const Json::Value* member = ok_ ? present : nullptr;
    switch (read.kind % kKinds) {
      case kInt:
        // The full int range leaves only the type to decide: 3000000000 is no int and must fail.
        CheckInt(member, INT_MIN, INT_MAX, [&](int* out) { return params_.Int(key, out); });
        break;
      case kIntIn: {
        const Range range = kIntInRanges[read.arg % (sizeof(kIntInRanges) / sizeof(Range))];
        CheckInt(member, range.low, range.high,
                 [&](int* out) { return params_.IntIn(key, range.low, range.high, out); });
        break;
      }
      case kSize:
        // Zero is a valid size, whereas a rate starts at 1.
        CheckInt(member, 0, lumeth::kMaxVideoSide,
                 [&](int* out) { return params_.Size(key, out); });
        break;
      case kRate:
        CheckInt(member, 1, lumeth::kMaxFrameRate,
                 [&](int* out) { return params_.Rate(key, out); });
        break;
      case kCoordinate:
        CheckInt(member, -lumeth::kMaxCoordinate, lumeth::kMaxCoordinate,
                 [&](int* out) { return params_.Coordinate(key, out); });
        break;
      case kBool: {
        const bool success = member && member->isBool();
        // Either bool could be a real result, so the script picks the starting output; over both
        // choices a failed read that writes a fixed value shows up.
        const bool untouched = read.arg & 1;
        bool out = untouched;
        Answered(params_.Bool(key, &out), success, "Bool succeeds just on a bool member");
        Expect(out == (success ? member->asBool() : untouched),
               "Bool gives the member's value, or leaves its output");
        break;
      }
      case kString: {
        const bool success = member && member->isString();
        std::string out = kUntouchedText;
        Answered(params_.String(key, &out), success, "String succeeds just on a string member");
        Expect(out == (success ? member->asString() : std::string(kUntouchedText)),
               "String gives the member's bytes, or leaves its output");
        break;
      }
      case kArray: {
        const bool success = member && member->isArray();
        Json::Value out = UntouchedValue();
        Answered(params_.Array(key, &out), success, "Array succeeds just on an array member");
        Expect(out == (success ? *member : UntouchedValue()),
               "Array gives the member, or leaves its output");
        break;
      }
      case kFloat: {
        // The range is tested as a double, before any cast to float. 1e39 is a finite double but
        // exceeds a float's maximum, so it must fail.
        const bool success = member && IsNumber(*member) && std::isfinite(member->asDouble()) &&
                             std::fabs(member->asDouble()) <= std::numeric_limits<float>::max();
        float out = kUntouchedFloat;
        Answered(params_.Float(key, &out), success,
                 "Float succeeds just on a number within a float's range");
        if (success)
          Expect(std::isfinite(out) && out == static_cast<float>(member->asDouble()),
                 "Float gives the member's value");
        else
          Expect(std::memcmp(&out, &kUntouchedFloat, sizeof(out)) == 0,
                 "a failed Float leaves its output");
        break;
      }
      case kText:
      case kOptionalText: {
        const bool optional = read.kind % kKinds == kOptionalText;
        // Without ok_, a key hidden by an earlier failure would count as absent and OptionalText
        // would be expected to succeed.
        const bool absent = ok_ && !member;
        // Null is a present member that succeeds and gives "", for Text as well as OptionalText.
        const bool success =
            (optional && absent) || (member && !member->isObject() && !member->isArray());
        std::string out = kUntouchedText;
        const bool answer = optional ? params_.OptionalText(key, &out) : params_.Text(key, &out);
        Answered(answer, success, "Text succeeds just on a member that is no object or array");
        // `absent` is tested before the member is dereferenced, because the pointer is null in
        // that case.
        if (!success)
          Expect(out == kUntouchedText, "a failed Text leaves its output");
        else if (absent || !IsNumber(*member))
          Expect(out == (absent ? "" : TextOf(*member)),
                 "Text gives a string's bytes, \"\" for null or an absent optional key, and "
                 "true or false");
        else
          Expect(IsTextOfNumber(out, *member), "Text gives a number's text form");
        break;
      }
      case kHas:
        // Has follows the reader's state: after a failed read it must answer false even for a key
        // the object holds, while LooseInt and LooseText still give that key's value.
        Expect(params_.Has(key) == (member != nullptr), "Has answers whether a key is present");
        Unchanged();
        break;
      case kLooseInt:
        Expect(params_.LooseInt(key) == (present && present->isInt() ? present->asInt() : 0),
               "LooseInt gives an int member, or 0");
        Unchanged();
        break;
      case kLooseText:
        Expect(params_.LooseText(key) ==
                   (present && present->isString() ? present->asString() : std::string()),
               "LooseText gives a string member, or \"\"");
        Unchanged();
        break;
    }
  }

 private:
  // Shared by the five int reads, which differ only in their bounds and in the call passed as
  // `read`. A null member, a wrong type and a value out of bounds all count as the same failure.
  template <class Read>
  void CheckInt(const Json::Value* member, int low, int high, Read read) {
    const bool success =
        member && member->isInt() && member->asInt() >= low && member->asInt() <= high;
    int out = kUntouchedInt;
    Answered(read(&out), success, "an int read succeeds just on an int member in its range");
    if (success)
      Expect(out == member->asInt() && out == member->asDouble() && out >= low && out <= high,
             "an int read gives the member's value, within its range");
    else
      Expect(out == kUntouchedInt, "a failed int read leaves its output");
  }

  // A read answered `answer`; it had to answer `success`, and the first
  // failure sticks.
  void Answered(bool answer, bool success, const char* property) {
    // ok_ takes in this read before it is compared, so the reader must already report the failure
    // when the call returns.
    Expect(answer == success, property);
    ok_ = ok_ && success;
    Expect(params_.ok() == ok_, "the first failed read fails the reader for good");
  }

  void Unchanged() { Expect(params_.ok() == ok_, "Has and the loose reads leave the reader"); }

  lumeth::PageParams params_;
  const Json::Value& parsed_;
  // Fixed for the whole script, unlike ok_, so the loose reads can still be predicted after a
  // failure.
  const bool object_;
  bool ok_ = false;
};

}  // namespace

// `parsed` is declared before `check`, which keeps a reference to it. A text that does not parse
// still runs the script, and each typed read must then fail.
void CheckLumethPageParamReads(const ParamReads& input) {
  Json::Value parsed;
  const bool parses = platform::base::ParseJson(input.text, &parsed);
  PageParamsCheck check(input.text, parsed, parses);
  for (const ParamRead& read : input.reads)
    check.Read(read);
}

}  // namespace plugins_fuzz
