// Reference-text normalisers: English into upper-case words, Chinese into
// single characters, both with '.' at sentence breaks.
#ifndef SPEECH_ENGINE_LEXICON_TEXT_NORM_H_
#define SPEECH_ENGINE_LEXICON_TEXT_NORM_H_

#include <cstddef>
#include <cstdint>

namespace mirabel {

// Hanzi list: 4-byte items (three bytes of a character and a NUL), sorted.
struct HanziList {
  char (*items)[4] = nullptr;
  int count = 0;
};

// Reads the first three bytes of every non-empty line of a plain file. On
// failure logs "Assess::SetParam: can't open hanzi file" and keeps *list.
bool ReadHanziList(const char* path, HanziList* list);
void FreeHanziList(HanziList* list);

// out_size must be at least 7 x strlen(text) + 1; the normalisers never write
// more than out_size bytes. keep (when not 0) is copied unchanged. Both return
// the output length.
int NormEnglishText(const char* text, char* out, size_t out_size, char keep = 0);
// trace prints the examined characters ("endchn", "wd") on standard output.
int NormChineseText(const char* text,
                    char* out,
                    size_t out_size,
                    const char (*hanzi)[4],
                    int hanzi_count,
                    char keep = 0,
                    bool trace = false);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_TEXT_NORM_H_
