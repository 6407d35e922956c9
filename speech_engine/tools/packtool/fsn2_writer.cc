/*
 * Turns a flat list of n-grams into one table per order. Each table is sorted by the index of the
 * prefix one order down, so the children of a record lie side by side and one end index describes
 * them; a second index points to the back-off history. Orders are built from low to high, because
 * each takes its indexes from the one before. Bytes are written only after all checks pass, so a
 * failed call leaves *out as it was.
 */
#include "tools/packtool/fsn2_writer.h"
#include "tools/packtool/put_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

namespace packtool {
namespace {

// Clamps first, because the cast could not hold a larger value: 40000 becomes 32767. Halves round
// away from zero.
int16_t Round16(float v) {
  return static_cast<int16_t>(std::lround(std::max(-32768.0f, std::min(32767.0f, v))));
}

}  // namespace

bool BuildFsn2Section(const Fsn2Model& model, std::string* out, std::string* error) {
  const int n = model.order;
  if (n < 2 || n > 15 || model.vocabulary < 2) {
    *error = "order must be 2..15 and the vocabulary at least 2";
    return false;
  }
  // Per order, the n-grams keyed by their word sequence.
  std::vector<std::map<std::vector<int>, const NGram*>> by_order(n + 1);
  for (const NGram& g : model.ngrams) {
    const int k = static_cast<int>(g.words.size());
    if (k < 1 || k > n) {
      *error = "n-gram of a bad order";
      return false;
    }
    for (int w : g.words) {
      if (w < 0 || w >= model.vocabulary) {
        *error = "word id out of range";
        return false;
      }
    }
    // A repeated word sequence replaces the earlier one. The pointers refer into model.ngrams.
    by_order[k][g.words] = &g;
  }
  // Table order k: records sorted by (index of their prefix in order k-1, word).
  std::vector<std::vector<std::vector<int>>> tables(n + 1);
  std::vector<std::map<std::vector<int>, int>> index_of(n + 1);
  // Every word id gets a row, so that its index equals the id; ids without a unigram are written
  // below with zero score and back-off.
  for (int w = 0; w < model.vocabulary; ++w) {
    tables[1].push_back({w});
    index_of[1][{w}] = w;
  }
  for (int k = 2; k <= n; ++k) {
    std::vector<std::pair<std::pair<int, int>, std::vector<int>>> keyed;
    for (const auto& entry : by_order[k]) {
      const std::vector<int>& words = entry.first;
      std::vector<int> prefix(words.begin(), words.end() - 1);
      std::vector<int> suffix(words.begin() + 1, words.end());
      // For {a, b, c} both {a, b} and {b, c} must be present. Testing with count keeps operator[]
      // from adding a missing key with index 0.
      if (!index_of[k - 1].count(prefix) || !index_of[k - 1].count(suffix)) {
        *error = "n-gram without its prefix or back-off history";
        return false;
      }
      keyed.push_back({{index_of[k - 1][prefix], words.back()}, words});
    }
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i) {
      tables[k].push_back(keyed[i].second);
      index_of[k][keyed[i].second] = static_cast<int>(i);
    }
  }
  // End index of each record's children in the next table.
  auto child_ends = [&](int k) {
    std::vector<uint32_t> ends(tables[k].size(), 0);
    if (k < n) {
      for (const auto& child : tables[k + 1]) {
        std::vector<int> prefix(child.begin(), child.end() - 1);
        ++ends[index_of[k][prefix]];
      }
    }
    // Turns child counts into running ends: 2, 0, 3 becomes 2, 2, 5. The children of record i
    // start at the end of record i - 1, and a record without children repeats that end.
    uint32_t sum = 0;
    for (auto& e : ends) {
      sum += e;
      e = sum;
    }
    return ends;
  };
  auto find = [&](int k, const std::vector<int>& words) -> const NGram* {
    auto it = by_order[k].find(words);
    return it == by_order[k].end() ? nullptr : it->second;
  };
  auto history = [&](int k, const std::vector<int>& words) {
    return index_of[k - 1][std::vector<int>(words.begin() + 1, words.end())];
  };

  out->clear();
  out->append("FSN2", 4);
  Put<int32_t>(*out, n);
  Put<float>(*out, model.factor);
  Put<int32_t>(*out, 0);
  Put<int32_t>(*out, model.vocabulary);
  const std::vector<uint32_t> uni_ends = child_ends(1);
  for (int w = 0; w < model.vocabulary; ++w) {
    const NGram* g = find(1, {w});
    Put<float>(*out, g ? g->score : 0.0f);
    Put<float>(*out, g ? g->backoff : 0.0f);
    Put<uint32_t>(*out, uni_ends[w]);
  }
  // No pass at all for order 2. Tables from order 2 up hold only listed n-grams, so find cannot
  // return null here.
  for (int k = 2; k < n; ++k) {
    const std::vector<uint32_t> ends = child_ends(k);
    Put<int32_t>(*out, static_cast<int32_t>(tables[k].size()));
    for (size_t i = 0; i < tables[k].size(); ++i) {
      const NGram* g = find(k, tables[k][i]);
      Put<int32_t>(*out, tables[k][i].back());
      Put<int16_t>(*out, Round16(g->score));
      Put<int16_t>(*out, Round16(g->backoff));
      Put<int32_t>(*out, static_cast<int32_t>(ends[i]));
      Put<int32_t>(*out, history(k, tables[k][i]));
    }
  }
  Put<int32_t>(*out, static_cast<int32_t>(tables[n].size()));
  // The highest order stores no child end or back-off weight, and its scores follow as a separate
  // array in the same record order.
  for (const auto& words : tables[n]) {
    Put<uint32_t>(*out, static_cast<uint32_t>(words.back()));
    Put<int32_t>(*out, history(n, words));
  }
  for (const auto& words : tables[n])
    Put<int16_t>(*out, Round16(find(n, words)->score));
  *out += "\n#" + std::to_string(model.dictionary.size()) + "\n";
  for (const std::string& w : model.dictionary)
    *out += w + "\n";
  return true;
}

}  // namespace packtool
