// The fuzz target of the keyword-spotting option reader: the option text a page gives to
// KWSBuild, read and made into the grammar.
#ifndef SPEECH_ENGINE_FUZZ_KWS_OPTIONS_FUZZ_TARGET_H_
#define SPEECH_ENGINE_FUZZ_KWS_OPTIONS_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace mirabel {
namespace fuzz {

// Aborts when an accepted option text breaks what the keyword decoder relies on.
int FuzzKwsOptions(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace mirabel

#endif  // SPEECH_ENGINE_FUZZ_KWS_OPTIONS_FUZZ_TARGET_H_
