// A small reader for the subset of JSON that keyword-spotting options use:
// strings, arrays and objects, with fixed capacities and no escapes or
// numbers. Blocks come from the counted allocator.
#ifndef SPEECH_ENGINE_BASE_COMPACT_JSON_H_
#define SPEECH_ENGINE_BASE_COMPACT_JSON_H_

#include <cstdint>

namespace mirabel {

constexpr int kJsonMaxItems = 32;
constexpr int kJsonMaxString = 127;
constexpr int kJsonMaxKey = 16;

constexpr int32_t kJsonEmpty = 0;
constexpr int32_t kJsonString = '"';
constexpr int32_t kJsonArray = '[';
constexpr int32_t kJsonObject = '{';

struct JsonArray;
struct JsonObject;

struct JsonValue {
  int32_t kind = kJsonEmpty;
  union {
    char text[kJsonMaxString + 1];
    JsonArray* array;
    JsonObject* object;
  };
  JsonValue() : text() {}
};

struct JsonArray {
  int32_t parsed;
  int32_t count;
  JsonValue items[kJsonMaxItems];
};

struct JsonMember {
  int32_t set;
  char key[kJsonMaxKey + 1];
  JsonValue value;
};

struct JsonObject {
  int32_t parsed;
  int32_t count;
  JsonMember members[kJsonMaxItems];
};

// Each returns a pointer to the value's last character (closing quote,
// bracket or brace), or null on failure. A failed parse releases every block
// it allocated; value is cleared first.
const char* JsonParseValue(JsonValue* value, const char* text);
const char* JsonParseArray(JsonArray* array, const char* text);
const char* JsonParseObject(JsonObject* object, const char* text);

const JsonValue* JsonFindMember(const JsonObject* object, const char* key);
int JsonItemCount(const JsonArray* array);
const JsonValue* JsonItem(const JsonArray* array, int index);

void JsonClearValue(JsonValue* value);
void JsonClearArray(JsonArray* array);
void JsonClearObject(JsonObject* object);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_BASE_COMPACT_JSON_H_
