// Small text routines shared by the model readers, the grammar parser and the
// result builders. All work on NUL-terminated 8-bit (UTF-8) texts.
#ifndef SPEECH_ENGINE_BASE_TEXT_UTILS_H_
#define SPEECH_ENGINE_BASE_TEXT_UTILS_H_

#include <cstddef>
#include <cstdio>

namespace mirabel {

constexpr int kSplitFieldSize = 128;

void TrimLineEnds(char* text);
void TrimBlanks(char* text);

// The next line of a file that is not empty after trimming, or null at the end
// of the file or once the position reaches end (when end > 0). A line that
// does not fit size - 1 bytes is skipped whole and counted in *rejected.
char* ReadFileLine(char* buffer, int size, FILE* file, long end, int* rejected = nullptr);

// The same over a text in memory; the cursor advances past the line returned.
char* ReadTextLine(char* buffer, int size, const char** cursor, int* rejected = nullptr);

// Splits text at separator into fields of kSplitFieldSize bytes: the number of
// fields, -1 when more than max_fields are needed, -2 when a field overflows.
int SplitString(const char* text,
                const char* separator,
                char (*fields)[kSplitFieldSize],
                int max_fields);

// Copies text into out without any occurrence of pattern; null for a null or
// empty text or pattern.
char* RemoveAll(const char* text, const char* pattern, char* out);

bool IsLetter(int c);

// Copies text into out of size bytes, shortened where it does not fit (never
// inside a UTF-8 character); out is always terminated. Returns out.
char* CopyText(char* out, size_t size, const char* text);

// Appends text to out (size bytes) as far as it fits, never inside a UTF-8
// character; out stays terminated.
void AppendText(char* out, size_t size, const char* text);

// Appends text, escaped for a JSON string (quote, backslash and control
// characters), to out of size bytes; false, with out unchanged, when the
// whole escaped text does not fit.
bool AppendJsonEscaped(char* out, size_t size, const char* text, size_t length);

// Appends the Chinese sentence-final mark: a full-width question mark after a
// question particle, else the ideographic full stop. text must have room for
// three more bytes.
void AppendSentenceMark(char* text);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_BASE_TEXT_UTILS_H_
