// Writes model packs in the engine's format: the 256-byte pack preamble, the
// 50-entry index and the sections. Used by tests, benchmarks and the packtool
// command; not part of the engine library.
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_PACK_WRITER_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_PACK_WRITER_H_

#include <string>
#include <utility>
#include <vector>

namespace packtool {

struct SectionHeaderInfo {
  std::string version = "1.0";
  std::string maker = "zarn";
  std::string date;  // empty: the reader reports "undef"
};

// The 256-byte preamble: version, maker, MD5 of the payload, date.
std::string MakePreamble(const std::string& payload, const SectionHeaderInfo& info);
std::string Md5Hex(const std::string& bytes);

// A preamble plus the scrambled text (grammar sections).
std::string MakeScrambledTextSection(const std::string& text, const SectionHeaderInfo& info);
std::string Scramble(const std::string& text);

class PackWriter {
 public:
  // False (with *error) for a name the index cannot hold, a duplicate name or
  // a 51st section.
  bool AddSection(const std::string& name, std::string bytes, std::string* error = nullptr);
  std::string Build(const SectionHeaderInfo& info = SectionHeaderInfo()) const;
  bool WriteFile(const std::string& path,
                 std::string* error = nullptr,
                 const SectionHeaderInfo& info = SectionHeaderInfo()) const;

  const std::vector<std::pair<std::string, std::string>>& sections() const { return sections_; }

 private:
  std::vector<std::pair<std::string, std::string>> sections_;
};

bool WriteBytes(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_PACK_WRITER_H_
