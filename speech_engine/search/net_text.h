// Text helpers that the network's readers share (net.cc, net_slots.cc, net_grams.cc): blanks, trimmed copies, token splits,
// decimal numbers and a port's alternatives; and the freeing of a gram tree.
#ifndef SPEECH_ENGINE_SEARCH_NET_TEXT_H_
#define SPEECH_ENGINE_SEARCH_NET_TEXT_H_

#include <cstddef>
#include <cstdint>

#include "search/net.h"

namespace mirabel {

bool IsBlank(char c);
// Copies [begin, end) into out (size bytes) with trailing blanks removed;
// false when it does not fit.
bool CopyTrimmed(const char* begin, const char* end, char* out, size_t size);
// Every occurrence of pattern removed, in place.
void RemoveInPlace(char* text, const char* pattern);
// Splits text at any of separators into at most max tokens of kNameSize
// bytes; -1 for too many tokens or a token too long.
int SplitTokens(const char* text, const char* separators, char (*tokens)[kNameSize], int max);
// The alternatives of a port as an array, for the odometers.
int PortAlternatives(const Port* port, const char** out, int max);
bool ReadDecimal(const char*& p, int32_t* value);
// Frees a gram node with its siblings and everything below them.
void FreeGramTree(GramNode* node);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_NET_TEXT_H_
