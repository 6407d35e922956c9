/*
 * Lays out a pronunciation dictionary section in memory. It numbers the phones, sorts a copy of
 * the words and then fills four strings in one pass: fixed-size entries, pronunciation offsets,
 * length-prefixed phone ids and word texts. The header is written last because its offsets follow
 * from the sizes of those strings. Input that does not fit ends the work with an error, and the
 * output string is assigned only once the whole section is complete.
 */
#include "tools/packtool/prondict_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

namespace packtool {
namespace {

// Overwrites four bytes in place, so the string must already reach offset + 4.
void PutU32(std::string& out, size_t offset, uint32_t v) {
  std::memcpy(&out[offset], &v, 4);
}

}  // namespace

bool BuildPronDictSection(const PronDictSource& source,
                          const SectionHeaderInfo& info,
                          std::string* out,
                          std::string* error) {
  // A phone id takes one byte in the area, and ids run from 1.
  if (source.phones.size() > 254) {
    *error = "more than 254 phones";
    return false;
  }
  std::map<std::string, int> phone_id;
  for (size_t i = 0; i < source.phones.size(); ++i) {
    const std::string& p = source.phones[i];
    if (p.empty() || p.size() > 29 || p.find('\0') != std::string::npos) {
      *error = "phone name must be 1..29 bytes: " + p;
      return false;
    }
    // Id 0 is given to no phone. If a name is repeated, the later position wins.
    phone_id[p] = static_cast<int>(i + 1);
  }
  std::vector<DictWord> words = source.words;
  std::sort(words.begin(), words.end(),
            [](const DictWord& a, const DictWord& b) { return a.word < b.word; });
  // After the sort equal words are neighbours, so one comparison with the previous word finds
  // duplicates.
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].word == words[i - 1].word) {
      *error = "duplicate word " + words[i].word;
      return false;
    }
  }
  std::string entries, index, area, text;
  uint32_t pron_number = 0;
  for (const DictWord& w : words) {
    if (w.word.empty() || w.word.find('\0') != std::string::npos || w.prons.size() > 255 ||
        pron_number + w.prons.size() > 65536) {
      *error = "word cannot be stored: " + w.word;
      return false;
    }
    // Bytes 0-3 hold the text offset, 4-5 the number of the first pronunciation, 6 the count, and
    // 7 stays zero. For "am" with one pronunciation followed by "em" with two, the entries are (0,
    // 0, 1) and (3, 1, 2).
    char entry[8] = {};
    const uint32_t word_offset = static_cast<uint32_t>(text.size());
    const uint16_t first = static_cast<uint16_t>(pron_number);
    std::memcpy(entry, &word_offset, 4);
    std::memcpy(entry + 4, &first, 2);
    entry[6] = static_cast<char>(w.prons.size());
    entries.append(entry, 8);
    text += w.word;
    text += '\0';
    for (const auto& pron : w.prons) {
      if (pron.size() > 127) {
        *error = "pronunciation over 127 phones: " + w.word;
        return false;
      }
      // The offset points at the length byte and counts from the start of the area: phones 3 and 8
      // are stored as 2, 3, 8, so the next pronunciation starts at 3.
      const uint32_t off = static_cast<uint32_t>(area.size());
      index.append(reinterpret_cast<const char*>(&off), 4);
      area += static_cast<char>(pron.size());
      for (const std::string& p : pron) {
        auto it = phone_id.find(p);
        if (it == phone_id.end()) {
          *error = "unknown phone " + p + " in " + w.word;
          return false;
        }
        area += static_cast<char>(it->second);
      }
      ++pron_number;
    }
  }
  // Entries and index are already multiples of four bytes; this padding makes the word texts start
  // on one as well.
  while (area.size() % 4)
    area += '\0';
  // These offsets count from the end of the 56-byte header.
  const uint32_t entry_table = 0;
  const uint32_t pron_index = static_cast<uint32_t>(entries.size());
  const uint32_t pron_area = pron_index + static_cast<uint32_t>(index.size());
  const uint32_t word_start = pron_area + static_cast<uint32_t>(area.size());
  const uint32_t word_end = word_start + static_cast<uint32_t>(text.size());
  const std::string body = entries + index + area + Scramble(text);

  std::string header(56, '\0');
  PutU32(header, 0, entry_table);
  PutU32(header, 8, pron_index);
  PutU32(header, 16, word_start);
  PutU32(header, 20, word_end);
  PutU32(header, 24, pron_area);
  PutU32(header, 40, static_cast<uint32_t>(words.size()));
  PutU32(header, 44, static_cast<uint32_t>(source.phones.size()));
  // The phone list has no offset of its own; it starts right after the body, so this size locates
  // it.
  PutU32(header, 48, static_cast<uint32_t>(body.size()));

  std::string phones;
  for (const std::string& p : source.phones) {
    phones += p;
    phones += '\0';
  }
  const std::string payload = header + body + Scramble(phones);
  *out = MakePreamble(payload, info) + payload;
  return true;
}

}  // namespace packtool
