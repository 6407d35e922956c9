/*
 * Feeds arbitrary bytes to the option parser and aborts if accepted options exceed their limits or
 * a successful grammar build leaves no text.
 */
#include "speech_engine/fuzz/kws_options_fuzz_target.h"

#include <cstdlib>
#include <string>

#include "lexicon/kws_options.h"

namespace mirabel {
namespace fuzz {

int FuzzKwsOptions(const uint8_t* data, size_t size) {
  // The export hands the reader a zero-terminated text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  KwsOptions options;
  // Rejected text is an ordinary outcome, so only accepted options are checked.
  if (!KwsParseOptions(text.c_str(), &options))
    return 0;
  if (options.count < 0 || options.count > kKwsMaxContents ||
      options.text.size() > kKwsMaxOptionText || options.answer.size() > kKwsMaxAnswer)
    std::abort();
  std::string grammar;
  if (KwsBuildGrammar(&options, &grammar) && grammar.empty())
    std::abort();
  return 0;
}

}  // namespace fuzz
}  // namespace mirabel
