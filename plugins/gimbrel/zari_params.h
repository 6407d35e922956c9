// Readers of page parameters. Each checks the JSON type before it converts,
// so no page value can reach a jsoncpp conversion that throws or asserts.
// Every reader answers false, and leaves *out alone, on a value it refuses.
#ifndef PLUGINS_GIMBREL_ZARI_PARAMS_H_
#define PLUGINS_GIMBREL_ZARI_PARAMS_H_

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gimbrel {

// Numbers and booleans become their text, null the empty text; arrays and
// objects are refused.
bool ReadText(const Json::Value& value, std::string* out);
// Integral numbers in range, booleans and null (0).
bool ReadInt(const Json::Value& value, int32_t* out);
bool ReadUint(const Json::Value& value, uint32_t* out);
bool ReadInt64(const Json::Value& value, int64_t* out);
// Numbers, booleans and null (false); texts are refused.
bool ReadBool(const Json::Value& value, bool* out);
// A port: an unsigned 32-bit number cut to its low 16 bits.
bool ReadPort(const Json::Value& value, uint16_t* out);
// A JSON array of texts as ReadText reads them (null elements read as "").
bool ReadTextArray(const Json::Value& value, std::vector<std::string>* out);
// A JSON array of integers, each read as a signed 64-bit number (or unsigned
// above the signed range) and cut to its low 8 bits, so -1 gives 0xFF.
bool ReadByteArray(const Json::Value& value, std::vector<char>* out);
// A text (as ReadText) holding a decimal number: leading blanks and a sign are
// accepted, reading stops at the first other character, values out of range
// saturate, and a text without digits reads as 0.
bool ReadDecimalInt64(const Json::Value& value, int64_t* out);

// The decimal rule of ReadDecimalInt64 on a text.
int64_t DecimalTextToInt64(const std::string& text);

// The most of a page's or a server's text that a log line or a record
// carries. The host keeps its log and queues records for upload, and a page
// may pass, or a lying chat server send, megabytes; a longer text is named
// by its size.
constexpr size_t kMaxShownTextBytes = 64u << 10;

// `text` within kMaxShownTextBytes, else "(N bytes, not shown)".
std::string ShownText(const std::string& text);

}  // namespace gimbrel

#endif  // PLUGINS_GIMBREL_ZARI_PARAMS_H_
