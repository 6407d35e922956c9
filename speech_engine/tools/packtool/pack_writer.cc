/*
 * Assembles a pack as one string: preamble, fixed-size text index, then the section bytes end to
 * end. PackWriter collects named sections in call order, Build derives their offsets and WriteFile
 * stores the result. MakePreamble also heads single sections, so the pack and such a section share
 * one header layout.
 */
#include "tools/packtool/pack_writer.h"

#include <cstdio>
#include <cstring>

#include "base/resource_section.h"
#include "base/text_scramble.h"
#include "platform/base/md5.h"

namespace packtool {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error)
    *error = text;
}

// Cuts text that is too long and leaves the rest of the field as it was, zero in these callers.
// offset + width must lie within `out`.
void PutField(std::string& out, size_t offset, size_t width, const std::string& text) {
  std::memcpy(&out[offset], text.data(), std::min(width, text.size()));
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  return platform::base::Md5Hex(bytes);
}

std::string MakePreamble(const std::string& payload, const SectionHeaderInfo& info) {
  std::string out(mirabel::kPackPreambleSize, '\0');
  // Bytes 6 and 18 stay zero and end even the longest version and maker: "1.0.123" is stored as
  // "1.0.12".
  PutField(out, 0, 6, info.version);
  PutField(out, 7, 11, info.maker);
  PutField(out, 19, 32, Md5Hex(payload));
  PutField(out, mirabel::kSectionDateOffset, mirabel::kSectionDateSize - 1, info.date);
  return out;
}

std::string Scramble(const std::string& text) {
  std::string out = text;
  mirabel::ScrambleBuffer(&out[0], out.size());
  return out;
}

std::string MakeScrambledTextSection(const std::string& text, const SectionHeaderInfo& info) {
  // Scrambling comes first so that the MD5 covers the stored bytes.
  const std::string payload = Scramble(text);
  return MakePreamble(payload, info) + payload;
}

bool PackWriter::AddSection(const std::string& name, std::string bytes, std::string* error) {
  // An index entry is text split by spaces, so a space inside a name would break it.
  if (name.empty() || name.size() > mirabel::kPackIndexTokenMax ||
      name.find_first_of(" :\t\n\r") != std::string::npos) {
    SetError(error, "section name cannot stand in the index: " + name);
    return false;
  }
  if (sections_.size() >= mirabel::kPackIndexEntries) {
    SetError(error, "the index holds 50 sections");
    return false;
  }
  for (const auto& s : sections_) {
    if (s.first == name) {
      SetError(error, "duplicate section " + name);
      return false;
    }
  }
  sections_.emplace_back(name, std::move(bytes));
  return true;
}

std::string PackWriter::Build(const SectionHeaderInfo& info) const {
  std::string index(mirabel::kPackIndexSize, '\0');
  std::string body;
  // Offsets count from the start of the pack: sections of 100 and 40 bytes begin at this value and
  // at this value + 100.
  long offset = mirabel::kPackPreambleSize + mirabel::kPackIndexSize;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const auto& s = sections_[i];
    const std::string entry =
        s.first + " " + std::to_string(offset) + " " + std::to_string(s.second.size());
    PutField(index, i * mirabel::kPackIndexEntrySize, mirabel::kPackIndexEntrySize - 1, entry);
    body += s.second;
    offset += static_cast<long>(s.second.size());
  }
  return MakePreamble(index + body, info) + index + body;
}

bool WriteBytes(const std::string& path, const std::string& bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    SetError(error, "cannot create " + path);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is tested first so that the file is closed after a short write too; it also reports
  // errors from flushing buffered data.
  if (std::fclose(f) != 0 || !ok) {
    SetError(error, "cannot write " + path);
    return false;
  }
  return true;
}

bool PackWriter::WriteFile(const std::string& path,
                           std::string* error,
                           const SectionHeaderInfo& info) const {
  return WriteBytes(path, Build(info), error);
}

}  // namespace packtool
