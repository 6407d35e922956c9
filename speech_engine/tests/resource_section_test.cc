/*
 * Packs, lone section texts and phone lists are written to a temporary directory and read back, so
 * the writing tools and the readers are held to one byte layout. A pack is 256 bytes of header, an
 * index of 50 entries of 100 bytes, then the section data, which puts the first data byte at 256 +
 * 5000 = 5256. Most pack tests go through Resolve, which turns a "file:section" path into an
 * offset and a size. Index cases that PackWriter would not produce are patched into a raw byte
 * string instead.
 */
#include "base/resource_section.h"

#include <gtest/gtest.h>

#include <string>

#include "base/counted_alloc.h"
#include "base/text_scramble.h"
#include "test_util.h"
#include "tools/packtool/pack_writer.h"

namespace mirabel {
namespace {

using mirabel_test::TempDir;

struct Resolved {
  bool ok;
  long offset;
  long size;
};

// The offset and size are not initialised here, so the tests that expect -1 after a failure also
// prove that the reader sets both. The file handle must be non-null exactly on success, and the
// caller closes it.
Resolved Resolve(const std::string& path) {
  FILE* f = nullptr;
  Resolved r;
  r.ok = ReadResourceSection(path.c_str(), &f, &r.offset, &r.size);
  EXPECT_EQ(r.ok, f != nullptr);
  if (f)
    std::fclose(f);
  return r;
}

TEST(TextScramble, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(UnscrambleByte(ScrambleByte(static_cast<uint8_t>(b))), b);
  // A scrambler that returned its input would pass the round trip, so more than 240 of the 256
  // values must change.
  int changed = 0;
  for (int b = 0; b < 256; ++b)
    changed += ScrambleByte(static_cast<uint8_t>(b)) != b;
  EXPECT_GT(changed, 240);
}

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packtool::PackWriter w;
    // Added first so that its data starts right at 5256; its 5 bytes put the next section at 5261,
    // with no padding between them.
    ASSERT_TRUE(w.AddSection("f_6_first", "alpha"));
    ASSERT_TRUE(w.AddSection("f_1_grammar", packtool::MakeScrambledTextSection(
                                                "grammar text", {"1.0", "zarn", "20261214"})));
    ASSERT_TRUE(w.AddSection("short", std::string(200, 'x')));
    ASSERT_TRUE(w.AddSection("nodate", packtool::MakeScrambledTextSection("t", {"1.0", "z", ""})));
    pack_ = dir_.File("C:pack.bin");
    ASSERT_TRUE(w.WriteFile(pack_));
  }
  TempDir dir_;
  std::string pack_;
};

TEST_F(PackTest, WriterToReaderRoundTrip) {
  const Resolved first = Resolve(pack_ + ":f_6_first");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.offset, 5256);
  EXPECT_EQ(first.size, 5);
  const Resolved grammar = Resolve(pack_ + ":f_1_grammar");
  ASSERT_TRUE(grammar.ok);
  EXPECT_EQ(grammar.offset, 5261);
  EXPECT_EQ(grammar.size, 256 + 12);

  const std::string bytes = mirabel_test::ReadAll(pack_);
  std::string text = bytes.substr(grammar.offset + 256, 12);
  UnscrambleBuffer(&text[0], text.size());
  EXPECT_EQ(text, "grammar text");
  // The digest in the section header covers the scrambled bytes, not the plain text.
  EXPECT_EQ(bytes.substr(grammar.offset + 19, 32),
            packtool::Md5Hex(packtool::Scramble("grammar text")));

  std::string date;
  EXPECT_EQ(ReadResourceDate((pack_ + ":f_1_grammar").c_str(), &date), 0);
  EXPECT_EQ(date, "20261214");
}

// The path contains a colon of its own ("C:pack.bin"): only the last one splits.
TEST_F(PackTest, ResolverCases) {
  const std::string plain = dir_.File("plain.bin");
  mirabel_test::WriteAll(plain, "plain bytes");
  struct Case {
    std::string path;
    bool ok;
    long size;
  };
  // A path without a section yields the whole file, here 11 bytes. An empty, unknown or overlong
  // section name fails.
  const Case kCases[] = {
      {pack_ + ":short", true, 200},
      {pack_ + ":unknown", false, -1},
      {pack_ + ":", false, -1},
      {plain, true, 11},
      // A plain path with a colon is read as a pack path.
      {pack_, false, -1},
      {dir_.File("missing:f_6_first"), false, -1},
      {pack_ + ":" + std::string(256, 's'), false, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const Resolved r = Resolve(c.path);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.size, c.size);
    if (!c.ok) {
      EXPECT_EQ(r.offset, -1);
    }
  }
}

TEST_F(PackTest, DateCases) {
  struct Case {
    std::string section;
    int result;
    std::string date;
  };
  // The 200 bytes of "short" cannot hold a 256-byte section header, hence -2, while a section that
  // is not found gives -1. An empty date field still succeeds and reads as "undef".
  const Case kCases[] = {{"short", -2, ""},
                         {"nodate", 0, "undef"},
                         {"unknown", -1, ""},
                         {"f_1_grammar", 0, "20261214"}};
  for (const Case& c : kCases) {
    std::string date;
    EXPECT_EQ(ReadResourceDate((pack_ + ":" + c.section).c_str(), &date), c.result) << c.section;
    EXPECT_EQ(date, c.date);
  }
}

// Index entries written by hand: an empty third entry ends the index, the first
// of two equal names wins, and entries pointing outside the file are refused.
TEST(PackIndex, HandWrittenIndexCases) {
  TempDir dir;
  std::string bytes(256 + 5000, '\0');
  // Overwrites in place, so the file length and the data offsets stay fixed and the remaining
  // zeros end the entry text.
  auto put = [&](int entry, const std::string& text) {
    bytes.replace(256 + entry * 100, text.size(), text);
  };
  put(0, "dup 5256 4");
  put(1, "dup 5260 4");
  put(3, "after 5256 4");
  // 5256 + 999999 runs far past the 5264 bytes of the file.
  put(4, "huge 5256 999999");
  bytes += "aaaabbbb";
  const std::string path = dir.File("pack");
  mirabel_test::WriteAll(path, bytes);
  Resolved r = Resolve(path + ":dup");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.offset, 5256);
  EXPECT_FALSE(Resolve(path + ":after").ok);

  // Filling entry 2 closes the gap, so the search now gets as far as entries 3 and 4.
  bytes.replace(256 + 200, 1, "x");
  put(2, "x 0 1");
  mirabel_test::WriteAll(path, bytes);
  EXPECT_TRUE(Resolve(path + ":after").ok);
  EXPECT_FALSE(Resolve(path + ":huge").ok);

  // A pack that ends inside its index.
  mirabel_test::WriteAll(path, bytes.substr(0, 256 + 150));
  // The 406 bytes left hold entry 0 whole and half of entry 1, yet "dup" must not resolve.
  EXPECT_TRUE(Resolve(path + ":dup").ok == false);
}

TEST(PhoneList, ReaderCases) {
  TempDir dir;
  struct Case {
    std::string names;  // plain bytes, scrambled before writing
    int count;
    int result;
    // Positions of "sil", "sp" and "*" in the list, 0 when absent.
    int sil, sp, star;
  };
  // Names are stored from index 1, so success returns the count plus one and failure returns 0. In
  // the first row the empty name is skipped without being counted: "a" is 1, "sil" 2, "sp" 3,
  // result 4. A name may have 29 characters; 30 fail.
  const Case kCases[] = {
      {std::string("a\0\0sil\0sp\0", 10), 3, 4, 2, 3, 0},
      {std::string("*\0b\0", 4), 2, 3, 0, 0, 1},
      {std::string("a\0b", 3), 2, 0, 0, 0, 0},  // file ends inside the list
      {std::string(30, 'n') + std::string(1, '\0'), 1, 0, 0, 0, 0},
      {std::string(29, 'n') + std::string(1, '\0'), 1, 2, 0, 0, 0},
      {std::string("a\0", 2), 0, 1, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    const std::string path = dir.File("phones");
    mirabel_test::WriteAll(path, packtool::Scramble(c.names));
    FILE* f = std::fopen(path.c_str(), "rb");
    PhoneList list;
    // Resetting for each case makes the final comparison cover this list alone, including what a
    // failed read had allocated.
    ResetAllocStats();
    EXPECT_EQ(ReadResourceText(f, c.count, &list), c.result);
    std::fclose(f);
    EXPECT_EQ(list.count, c.result);
    EXPECT_EQ(list.sil, c.sil);
    EXPECT_EQ(list.sp, c.sp);
    EXPECT_EQ(list.star, c.star);
    if (c.result > 0) {
      EXPECT_EQ(list.names[0], nullptr);
    }
    FreePhoneList(&list);
    EXPECT_EQ(GetAllocStats().alloc_count, GetAllocStats().free_count);
  }
}

TEST(PackWriter, RefusesWhatTheIndexCannotHold) {
  packtool::PackWriter w;
  std::string error;
  // A blank separates the fields of an index entry, so a name cannot contain one.
  EXPECT_FALSE(w.AddSection(std::string(52, 'n'), "x", &error));
  EXPECT_FALSE(w.AddSection("with blank", "x", &error));
  EXPECT_TRUE(w.AddSection("a", "x", &error));
  EXPECT_FALSE(w.AddSection("a", "y", &error));
  // With "a" these 49 names fill all 50 entries, which also shows that the refused calls above
  // took up none.
  for (int i = 1; i < 50; ++i)
    EXPECT_TRUE(w.AddSection("s" + std::to_string(i), "x"));
  EXPECT_FALSE(w.AddSection("s50", "x", &error));
}

}  // namespace
}  // namespace mirabel
