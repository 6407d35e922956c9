// The recognition result text: the words taken from a decoder text and the
// JSON members the recognition export writes.
#ifndef SPEECH_ENGINE_DECODER_RECOGNITION_TEXT_H_
#define SPEECH_ENGINE_DECODER_RECOGNITION_TEXT_H_

#include <cstddef>

namespace mirabel {

// The words of a decoder text: after the first "]", from its first "sil " on
// (the whole rest when there is none), without any "sil ", A-Z lower-cased.
// False when the text lacks "[" or "]".
bool RecognitionWords(const char* text, char* words, size_t size);

// "nbest":["<words>"],"speech_duration":<seconds> into out (size bytes), the
// words escaped and, when they do not fit, cut after a blank. Null words
// give the empty-words form.
void FormatRecognitionResult(const char* words, double seconds, char* out, size_t size);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_DECODER_RECOGNITION_TEXT_H_
