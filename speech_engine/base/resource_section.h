// Model paths ("pack:section" split at the last colon, or a plain file), the
// pack index, the section header with its data date, and the phone list.
#ifndef SPEECH_ENGINE_BASE_RESOURCE_SECTION_H_
#define SPEECH_ENGINE_BASE_RESOURCE_SECTION_H_

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace mirabel {

constexpr long kPackPreambleSize = 256;
constexpr long kPackIndexSize = 5000;
constexpr int kPackIndexEntries = 50;
constexpr int kPackIndexEntrySize = 100;
constexpr int kPackIndexTokenMax = 51;
constexpr int kModelPathPartMax = 255;
constexpr int kSectionHeaderSize = 68;
constexpr int kSectionDateOffset = 52;
constexpr int kSectionDateSize = 16;
constexpr int kPhoneNameMax = 29;
constexpr int kPhoneListMax = 254;

// Resolves a model path. On success the caller owns *file; the section lies in
// [*offset, *offset + *size) and within the file. On failure *file is null and
// offset and size are -1.
bool ReadResourceSection(const char* model_path, FILE** file, long* offset, long* size);

// 0 with the date text ("undef" when empty), -1 when the section cannot be
// resolved, -2 when it is 256 bytes or smaller or its header cannot be read.
int ReadResourceDate(const char* model_path, std::string* date);

// Checks the MD5 digests that the pack writer stores: for a pack path, the pack's own (of
// everything after its preamble, so of every section) and, for a section whose preamble is
// the section header (grammar f_1_, dictionary f_5_), the section's (of its payload). A plain file is not
// checked (its name does not tell its kind), nor is a section that cannot be found (its reader
// reports that). false when a digest differs or is missing: the pack is damaged.
bool ModelDigestsMatch(const char* model_path);
// All of |paths| (null entries are skipped); each pack file is digested once.
bool ModelDigestsMatch(std::initializer_list<const char*> paths);
// As above, for a loader about to read the models: a damaged pack is said in the engine log.
bool DigestsMatch(std::initializer_list<const char*> paths);

struct PhoneList {
  char** names = nullptr;  // names[0] is null; names[1 .. count-1]
  uint8_t count = 0;
  uint8_t sil = 0;
  uint8_t sp = 0;
  uint8_t star = 0;
};

// Reads count scrambled NUL-terminated names from the current position, never
// past end (when end > 0). Returns the list's count, 0 on failure with the list
// emptied (end of file or section before all names, a name over 29 bytes).
int ReadResourceText(FILE* file, int count, PhoneList* list, long end = 0);
void FreePhoneList(PhoneList* list);

// The 1-based id of a phone name, 0 when absent.
int FindPhone(const PhoneList& list, const char* name);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_BASE_RESOURCE_SECTION_H_
