/*
 * Reads the option JSON into a flat list of contents with labels, then writes the grammar text
 * that the search network is built from. The grammar step needs the parsed list and adds each
 * content's key to it, the normalised words that scoring later splits again. A content becomes one
 * tree, made of one or more word groups.
 */
#include "lexicon/kws_options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/compact_json.h"
#include "lexicon/assess_grammar.h"
#include "lexicon/text_norm.h"

namespace mirabel {
namespace {

constexpr int kMaxGroupWords = 15;
constexpr int kMaxWords = 100;
constexpr int kMaxGroups = 60;

bool ReadOptions(const JsonValue& root, KwsOptions* out) {
  if (root.kind != kJsonObject)
    return false;
  const JsonValue* answer = JsonFindMember(root.object, "answer");
  if (!answer || answer->kind != kJsonArray || JsonItemCount(answer->array) < 1)
    return false;
  const JsonValue* first = JsonItem(answer->array, 0);
  if (!first || first->kind != kJsonString || std::strlen(first->text) > kKwsMaxAnswer)
    return false;
  out->answer = first->text;
  const JsonValue* options = JsonFindMember(root.object, "options");
  if (!options || options->kind != kJsonArray || JsonItemCount(options->array) < 1)
    return false;
  for (int i = 0; i < JsonItemCount(options->array); ++i) {
    const JsonValue* option = JsonItem(options->array, i);
    if (!option || option->kind != kJsonObject)
      return false;
    const JsonValue* label = JsonFindMember(option->object, "option");
    const JsonValue* content = JsonFindMember(option->object, "content");
    if (!label || label->kind != kJsonString || !content || content->kind != kJsonArray)
      return false;
    // A one-character label becomes a word of the grammar as it is: only a letter or a digit
    // can be one (";", "#", ":" or a blank would end or break the rule, and the option could
    // then never be selected).
    const bool one_character = std::strlen(label->text) == 1;
    if (one_character && !std::isalnum(static_cast<unsigned char>(label->text[0])))
      return false;
    for (int k = 0; k < JsonItemCount(content->array); ++k) {
      const JsonValue* sentence = JsonItem(content->array, k);
      if (!sentence || sentence->kind != kJsonString)
        return false;
      if (out->count == kKwsMaxContents)
        return false;
      // Each sentence gets its own entry: option A with two sentences and B with one give labels
      // A, A, B. A label that is not one character long is kept as an empty one, which puts no TAG
      // line in the grammar.
      out->labels[out->count] = one_character ? label->text : "";
      out->contents[out->count] = sentence->text;
      ++out->count;
    }
  }
  return true;
}

}  // namespace

bool KwsParseOptions(const char* text, KwsOptions* out) {
  *out = KwsOptions();
  if (!text || std::strlen(text) > kKwsMaxOptionText)
    return false;
  JsonValue root;
  const bool ok = JsonParseValue(&root, text) && ReadOptions(root, out);
  JsonClearValue(&root);
  // ReadOptions fills the result as it goes, so a failure halfway must be wiped.
  if (!ok) {
    *out = KwsOptions();
    return false;
  }
  out->text = text;
  return true;
}

bool KwsBuildGrammar(KwsOptions* o, std::string* grammar) {
  std::string groups, trees;
  for (int t = 0; t < o->count; ++t) {
    const std::string& content = o->contents[t];
    if (content.empty())
      return false;
    std::printf("input: %s ---> %s\n", o->labels[t].c_str(), content.c_str());
    std::fflush(stdout);
    std::vector<char> buffer(7 * content.size() + 1);
    const int length = NormEnglishText(content.c_str(), buffer.data(), buffer.size());
    if (length <= 0)
      return false;
    const std::string s(buffer.data(), static_cast<size_t>(length));
    std::string& key = o->keys[t];
    key.clear();
    // Starts group k of content t. It lists the labels of all contents, not just its own, ahead of
    // the group's words.
    const auto open = [&](int k) {
      groups += "$k" + std::to_string(t) + "_" + std::to_string(k) + "=\n";
      for (int u = 0; u < o->count; ++u) {
        if (!o->labels[u].empty())
          groups += o->labels[u] + ":TAG\n";
      }
    };
    // Counts word starts ahead of the loop, as the closing line of the last group depends on it: a
    // one-word text ends in sil instead of the fillers.
    int total = 0;
    for (size_t i = 0; i < s.size(); ++i)
      total += s[i] != ' ' && s[i] != '.' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '.');
    open(0);
    int group_count = 1, in_group = 0, n = 0;
    for (size_t i = 0;;) {
      const size_t start = i;
      while (i < s.size() && s[i] != ' ' && s[i] != '.')
        ++i;
      if (i > start) {
        const std::string word = s.substr(start, i - start);
        key += word + " ";
        // n runs on across groups, so the number is the word's position in the key: "go on. now"
        // gives 0, 1 and 2.
        groups += word + ":REF__" + std::to_string(n) + "\n";
        ++n;
        ++in_group;
      }
      const char separator = i < s.size() ? s[i] : '\0';
      if (i < s.size())
        ++i;
      const bool at_end = i >= s.size();
      // With 16 words before a full stop and two after, the stop closes the first group and the
      // rest go to a second; after 15 words it would not. The 100th word closes the group too, and
      // words past it reach neither key nor grammar.
      if (!(at_end || (separator == '.' && in_group > kMaxGroupWords) || n == kMaxWords))
        continue;
      if (at_end) {
        groups += total == 1 ? "sil;\n" : std::string(kEnglishFillers) + "\n";
        break;
      }
      groups += std::string(kEnglishFillers) + "\n";
      if (group_count >= kMaxGroups || n >= kMaxWords)
        break;
      open(group_count++);
      in_group = 0;
    }
    // The tree number is the content's index, which ResetSearches selects for search t + 1. Two
    // groups of content 0 give "( $SIL_LOOP $k0_0_LOOP $k0_1_LOOP $SIL_LOOP )".
    trees += "NET_TREE_ID " + std::to_string(t) + "\n( $SIL_LOOP ";
    for (int k = 0; k < group_count; ++k)
      trees += "$k" + std::to_string(t) + "_" + std::to_string(k) + "_LOOP ";
    trees += "$SIL_LOOP )\n";
  }
  *grammar = groups + "$SIL=\nsil;\n##\n" + trees;
  return true;
}

}  // namespace mirabel
