// Builds user-lexicon sections: "word<TAB>phones" lines sorted by word in
// byte order (alternatives of a word stay together, in their given order).
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_USER_WRITER_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_USER_WRITER_H_

#include <string>
#include <utility>
#include <vector>

namespace packtool {

// False with *error for what the reader would reject: an empty word, a word
// over 127 bytes or with a TAB or line end, phones over 299 bytes.
bool BuildUserSection(const std::vector<std::pair<std::string, std::string>>& entries,
                      std::string* out,
                      std::string* error);

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_USER_WRITER_H_
