// The option text of keyword spotting and the grammar built from it: one
// tree per content sentence, every tree accepting every option label.
#ifndef SPEECH_ENGINE_LEXICON_KWS_OPTIONS_H_
#define SPEECH_ENGINE_LEXICON_KWS_OPTIONS_H_

#include <string>

namespace mirabel {

constexpr int kKwsMaxContents = 16;
constexpr size_t kKwsMaxOptionText = 2047;
constexpr size_t kKwsMaxAnswer = 31;

struct KwsOptions {
  std::string text;
  std::string answer;
  std::string labels[kKwsMaxContents];  // empty unless the label has one character
  std::string contents[kKwsMaxContents];
  std::string keys[kKwsMaxContents];    // normalised words, each followed by a blank
  int count = 0;
};

// False for text that is not the expected object, an empty "options" array,
// more than 16 contents or a text past 2047 bytes.
bool KwsParseOptions(const char* text, KwsOptions* out);
// Writes "input: <label> ---> <content>" lines on standard output and fills
// the keys. False when a content is empty or normalises to nothing.
bool KwsBuildGrammar(KwsOptions* options, std::string* grammar);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_KWS_OPTIONS_H_
