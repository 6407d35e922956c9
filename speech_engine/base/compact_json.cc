/*
 * Turns a NUL-terminated text into a tree of strings, arrays and objects by recursive descent.
 * JsonParseValue picks the kind from the first nonblank character, and the two container loops
 * call it back for each item or member value. Each parser returns a pointer to the last character
 * it consumed, so a caller resumes one past it, and text after the outermost value is left for the
 * caller to judge. A value owns the block of its nested array or object, and the clear functions
 * release the tree from the leaves up.
 */
#include "base/compact_json.h"

#include <cstring>

#include "base/counted_alloc.h"

namespace mirabel {
namespace {

const char* SkipBlanks(const char* p) {
  while (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' ')
    ++p;
  return p;
}

// Copies the text between quotes (p at the opening quote) into out; returns the
// closing quote or null when it is missing or the text exceeds max bytes.
const char* ReadQuoted(const char* p, char* out, int max) {
  const char* start = p + 1;
  const char* close = std::strchr(start, '"');
  // The limit leaves out the terminator, so out needs max + 1 bytes: a 127-character string just
  // fills the 128 bytes of text. A backslash has no special meaning, so the first quote found ends
  // the text.
  if (!close || close - start > max)
    return nullptr;
  std::memcpy(out, start, static_cast<size_t>(close - start));
  out[close - start] = '\0';
  return close;
}

const char* ParseArrayItems(JsonArray* array, const char* text);
const char* ParseObjectMembers(JsonObject* object, const char* text);

}  // namespace

const char* JsonParseValue(JsonValue* value, const char* text) {
  // The kind is read here to release old contents, so value must already be initialized, not raw
  // memory.
  JsonClearValue(value);
  if (!text)
    return nullptr;
  const char* p = SkipBlanks(text);
  switch (*p) {
    case '"': {
      const char* end = ReadQuoted(p, value->text, kJsonMaxString);
      if (!end) {
        value->text[0] = '\0';
        return nullptr;
      }
      value->kind = kJsonString;
      return end;
    }
    case '[': {
      auto* array = CountedNew<JsonArray>(1);
      if (!array)
        return nullptr;
      const char* end = JsonParseArray(array, p);
      if (!end) {
        JsonClearArray(array);
        CountedFree(array);
        return nullptr;
      }
      // The pointer shares its storage with text, so it is stored with its kind only after
      // success; a failed parse leaves the value empty and owning nothing.
      value->array = array;
      value->kind = kJsonArray;
      return end;
    }
    case '{': {
      auto* object = CountedNew<JsonObject>(1);
      if (!object)
        return nullptr;
      const char* end = JsonParseObject(object, p);
      if (!end) {
        JsonClearObject(object);
        CountedFree(object);
        return nullptr;
      }
      value->object = object;
      value->kind = kJsonObject;
      return end;
    }
    default:
      return nullptr;
  }
}

namespace {

const char* ParseArrayItems(JsonArray* array, const char* text) {
  const char* p = SkipBlanks(text);
  if (*p != '[')
    return nullptr;
  ++p;
  bool comma_allowed = false;
  for (;;) {
    p = SkipBlanks(p);
    if (*p == '\0')
      return nullptr;
    // A comma counts only after an item. A leading or doubled one falls through to JsonParseValue,
    // which rejects it.
    if (*p == ',' && comma_allowed) {
      comma_allowed = false;
      ++p;
      continue;
    }
    if (*p == ']') {
      // Set only at the closing bracket, so the lookup functions treat an unfinished array as
      // having no items.
      array->parsed = 1;
      return p;
    }
    // Checked before the slot is touched: 32 items fit, and a 33rd fails the whole array.
    if (array->count >= kJsonMaxItems)
      return nullptr;
    const char* end = JsonParseValue(&array->items[array->count], p);
    if (!end)
      return nullptr;
    // A failed item is not counted, which leaks nothing because JsonParseValue has already emptied
    // it.
    ++array->count;
    comma_allowed = true;
    p = end + 1;
  }
}

const char* ParseObjectMembers(JsonObject* object, const char* text) {
  const char* p = SkipBlanks(text);
  if (*p != '{')
    return nullptr;
  ++p;
  bool comma_allowed = false;
  for (;;) {
    p = SkipBlanks(p);
    if (*p == '\0')
      return nullptr;
    if (*p == ',' && comma_allowed) {
      comma_allowed = false;
      ++p;
      continue;
    }
    if (*p == '}') {
      object->parsed = 1;
      return p;
    }
    if (object->count >= kJsonMaxItems || *p != '"')
      return nullptr;
    JsonMember& m = object->members[object->count];
    const char* key_end = ReadQuoted(p, m.key, kJsonMaxKey);
    if (!key_end) {
      m.key[0] = '\0';
      return nullptr;
    }
    p = SkipBlanks(key_end + 1);
    if (*p != ':')
      return nullptr;
    m.set = 1;
    ++object->count;  // counted now so that a failed value is released too
    const char* end = JsonParseValue(&m.value, p + 1);
    if (!end)
      return nullptr;
    comma_allowed = true;
    p = end + 1;
  }
}

}  // namespace

// Called directly, the two readers below release on failure what they parsed
// before it, as JsonParseValue does for the values it makes.
const char* JsonParseArray(JsonArray* array, const char* text) {
  const char* end = ParseArrayItems(array, text);
  if (!end)
    JsonClearArray(array);
  return end;
}

const char* JsonParseObject(JsonObject* object, const char* text) {
  const char* end = ParseObjectMembers(object, text);
  if (!end)
    JsonClearObject(object);
  return end;
}

const JsonValue* JsonFindMember(const JsonObject* object, const char* key) {
  if (!object || !object->parsed || !key)
    return nullptr;
  // Keys match exactly, case included, and the first of any duplicates wins. The result points
  // into the object and lasts until that is cleared.
  for (int i = 0; i < object->count; ++i) {
    if (std::strcmp(object->members[i].key, key) == 0)
      return &object->members[i].value;
  }
  return nullptr;
}

int JsonItemCount(const JsonArray* array) {
  return (array && array->parsed) ? array->count : 0;
}

const JsonValue* JsonItem(const JsonArray* array, int index) {
  if (!array || !array->parsed || index < 0 || index >= array->count)
    return nullptr;
  return &array->items[index];
}

void JsonClearValue(JsonValue* value) {
  if (value->kind == kJsonArray) {
    JsonClearArray(value->array);
    CountedFree(value->array);
  } else if (value->kind == kJsonObject) {
    JsonClearObject(value->object);
    CountedFree(value->object);
  }
  // The nested block has to be freed before this point, since wiping text also wipes the pointer
  // stored in the same bytes.
  value->kind = kJsonEmpty;
  std::memset(value->text, 0, sizeof value->text);
}

// Empties the array for reuse but does not free its own block; that stays with whoever allocated
// it.
void JsonClearArray(JsonArray* array) {
  if (!array)
    return;
  for (int i = 0; i < array->count && i < kJsonMaxItems; ++i)
    JsonClearValue(&array->items[i]);
  array->parsed = 0;
  array->count = 0;
}

void JsonClearObject(JsonObject* object) {
  if (!object)
    return;
  for (int i = 0; i < object->count && i < kJsonMaxItems; ++i) {
    JsonClearValue(&object->members[i].value);
    std::memset(object->members[i].key, 0, sizeof object->members[i].key);
    object->members[i].set = 0;
  }
  object->parsed = 0;
  object->count = 0;
}

}  // namespace mirabel
