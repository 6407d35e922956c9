/*
 * Serialises state-tying trees in two binary forms. BuildBinaryMapSection lays out flat arrays and
 * works out their offsets before it writes them. For the kaldi form, callers nest KaldiMapSource
 * values, AppendKaldiMap walks them recursively, KaldiContextDependency adds the surrounding
 * tokens and BuildKaldiMapSection the header. Only the first form gets the common preamble with
 * its MD5.
 */
#include "tools/packtool/map_writer.h"

#include <algorithm>

#include "tools/packtool/put_bytes.h"

namespace packtool {
namespace {

void PutToken(const char* token, std::string* out) {
  out->append(token);
  out->push_back(' ');
}

}  // namespace

std::string BuildBinaryMapSection(const BinaryMapSource& source, const SectionHeaderInfo& info) {
  std::string sets;
  std::vector<int32_t> starts;
  for (const MapQuestion& q : source.questions) {
    // Offset of this question's phones within the joined sets; they end where the next question's
    // begin.
    starts.push_back(static_cast<int32_t>(sets.size()));
    std::vector<uint8_t> phones = q.phones;
    std::sort(phones.begin(), phones.end());
    sets.append(phones.begin(), phones.end());
  }
  const int32_t q = static_cast<int32_t>(source.questions.size());
  // 56 is the fixed part: two counts (8), four state ids (8), 32 zero bytes and two node offsets
  // (8). Each question adds a 4-byte start and a context byte. For 2 questions, 6 phones, 6 roots
  // and 4 nodes: 56 + 10 + 6 + 24 = 96, and the nodes end at 96 + 24 = 120. Offsets count from the
  // body, not the preamble.
  const int32_t node_start = 56 + 5 * q + static_cast<int32_t>(sets.size()) +
                             4 * static_cast<int32_t>(source.roots.size());
  const int32_t node_end = node_start + 6 * static_cast<int32_t>(source.nodes.size());
  std::string body;
  Put<int32_t>(body, q);
  Put<int32_t>(body, static_cast<int32_t>(sets.size()));
  Put<int16_t>(body, source.sp_state);
  for (int16_t id : source.sil_states)
    Put<int16_t>(body, id);
  body.append(32, '\0');
  Put<int32_t>(body, node_start);
  Put<int32_t>(body, node_end);
  for (int32_t s : starts)
    Put<int32_t>(body, s);
  for (const MapQuestion& question : source.questions)
    Put<uint8_t>(body, static_cast<uint8_t>(question.context));
  body += sets;
  for (int32_t r : source.roots)
    Put<int32_t>(body, r);
  for (const auto& node : source.nodes) {
    for (int16_t v : node)
      Put<int16_t>(body, v);
  }
  return MakePreamble(body, info) + body;
}

KaldiMapSource KaldiMapSource::Constant(int answer) {
  KaldiMapSource m;
  m.type = kConstant;
  m.answer = answer;
  return m;
}

KaldiMapSource KaldiMapSource::Split(int key,
                                     std::vector<int32_t> yes,
                                     KaldiMapSource yes_map,
                                     KaldiMapSource no_map) {
  KaldiMapSource m;
  m.type = kSplit;
  m.key = key;
  std::sort(yes.begin(), yes.end());
  m.yes_set = std::move(yes);
  // Yes before no: AppendKaldiMap writes children by position.
  m.children.push_back(std::move(yes_map));
  m.children.push_back(std::move(no_map));
  return m;
}

KaldiMapSource KaldiMapSource::Table(int key, std::vector<KaldiMapSource> slots) {
  KaldiMapSource m;
  m.type = kTable;
  m.key = key;
  m.children = std::move(slots);
  return m;
}

void AppendKaldiInt32(int32_t value, std::string* out) {
  Put<uint8_t>(*out, 4);
  Put<int32_t>(*out, value);
}

void AppendKaldiMap(const KaldiMapSource& map, std::string* out) {
  switch (map.type) {
    case KaldiMapSource::kNull:
      PutToken("NULL", out);
      break;
    case KaldiMapSource::kConstant:
      PutToken("CE", out);
      AppendKaldiInt32(map.answer, out);
      break;
    case KaldiMapSource::kSplit:
      PutToken("SE", out);
      AppendKaldiInt32(map.key, out);
      // An integer vector has one size byte for its elements, then the count, then bare values, so
      // the elements do not go through AppendKaldiInt32.
      Put<uint8_t>(*out, 4);
      Put<int32_t>(*out, static_cast<int32_t>(map.yes_set.size()));
      for (int32_t v : map.yes_set)
        Put<int32_t>(*out, v);
      PutToken("{", out);
      AppendKaldiMap(map.children[0], out);
      AppendKaldiMap(map.children[1], out);
      PutToken("}", out);
      break;
    case KaldiMapSource::kTable:
      PutToken("TE", out);
      AppendKaldiInt32(map.key, out);
      // 0xFC is -4 as a signed byte: kaldi marks an unsigned integer by a negative size.
      Put<uint8_t>(*out, 0xFC);
      Put<uint32_t>(*out, static_cast<uint32_t>(map.children.size()));
      PutToken("(", out);
      for (const KaldiMapSource& slot : map.children)
        AppendKaldiMap(slot, out);
      PutToken(")", out);
      break;
  }
}

std::string KaldiContextDependency(int width, int central, const KaldiMapSource& map) {
  std::string out;
  PutToken("ContextDependency", &out);
  AppendKaldiInt32(width, &out);
  AppendKaldiInt32(central, &out);
  PutToken("ToPdf", &out);
  AppendKaldiMap(map, &out);
  PutToken("EndContextDependency", &out);
  return out;
}

std::string BuildKaldiMapSection(int16_t sp_state,
                                 const std::array<int16_t, 3>& sil_states,
                                 const std::string& object) {
  std::string header(256, '\0');
  header[0] = 2;
  std::string ids;
  // The four ids take bytes 1 .. 8, so they are not aligned to 2. The replace below puts in as
  // many bytes as it removes, which keeps the header 256 long.
  Put<int16_t>(ids, sp_state);
  for (int16_t id : sil_states)
    Put<int16_t>(ids, id);
  header.replace(1, ids.size(), ids);
  return header + object;
}

}  // namespace packtool
