/*
 * Exercises shared memory blocks through real objects and checks the outcome from outside, by
 * looking at the matching file under /dev/shm. A block is first created or opened by name and then
 * mapped, and the tests pin what each step refuses. The later tests pair a writer with a reader in
 * one process, so the bytes have to travel through the named object.
 */
#include "src/vorla_extension_system/ipc/shared_memory.h"

#include <string.h>
#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"

namespace vorla_extension {
namespace {

bool NameExists(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

bool CreateBlock(SharedMemory* block, const std::string& name, uint32_t size) {
  SharedMemoryOptions options;
  // Options hold only a pointer to the name, so the string must outlive the Create call; a
  // temporary passed by the caller lives that long.
  options.name = &name;
  options.size = size;
  return block->Create(options);
}

TEST(SharedMemory, SectionSizeIsRoundedUpTo64KiB) {
  struct Case {
    // One byte over a full section costs another whole one: 65537 gives 2 * 65536 = 131072.
    uint32_t size;
    uint32_t section;
  } const kCases[] = {{1, 65536}, {10240, 65536}, {65536, 65536}, {65537, 131072}};
  for (const Case& c : kCases) {
    SharedMemory block;
    ASSERT_TRUE(CreateBlock(&block, NewUuidBlockName(), c.size)) << c.size;
    EXPECT_EQ(c.section, block.section_size()) << c.size;
    EXPECT_EQ(c.size, block.requested_size());
    EXPECT_EQ(c.section, SharedMemory::ObjectSize(block.name()));
  }
}

TEST(SharedMemory, CreateRefusesSizeZeroAndATakenName) {
  SharedMemory empty;
  EXPECT_FALSE(CreateBlock(&empty, NewUuidBlockName(), 0));

  const std::string name = NewUuidBlockName();
  SharedMemory first;
  ASSERT_TRUE(CreateBlock(&first, name, 100));
  SharedMemory second;
  EXPECT_FALSE(CreateBlock(&second, name, 100));
  // A failed Create leaves nothing to map, even though a block of that name exists.
  EXPECT_FALSE(second.Map(100));
  EXPECT_TRUE(NameExists(name));  // the failed creation did not remove the first block
}

TEST(SharedMemory, BlockIsPrivateToTheUser) {
  SharedMemory block;
  ASSERT_TRUE(CreateBlock(&block, NewUuidBlockName(), 100));
  struct stat st;
  ASSERT_EQ(0, stat(("/dev/shm/" + block.name()).c_str(), &st));
  // The mask drops the file type bits, leaving only the permissions to compare.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST(SharedMemory, OpenMapsReadOnlyAndNeverPastTheObject) {
  SharedMemory missing;
  EXPECT_FALSE(missing.Open(NewUuidBlockName()));
  EXPECT_FALSE(missing.Map(10));

  SharedMemory writer;
  ASSERT_TRUE(CreateBlock(&writer, NewUuidBlockName(), 100));
  ASSERT_TRUE(writer.Map(100));
  void* first_view = writer.memory();
  // A second Map is refused and must leave the first view in place.
  EXPECT_FALSE(writer.Map(100));
  EXPECT_EQ(first_view, writer.memory());
  memcpy(writer.memory(), "frame", 5);

  SharedMemory reader;
  ASSERT_TRUE(reader.Open(writer.name()));
  EXPECT_FALSE(reader.Map(65537));  // past the end would raise SIGBUS on reading
  // The limit is the rounded section, not the 100 bytes requested.
  ASSERT_TRUE(reader.Map(65536));
  EXPECT_EQ(0, memcmp(reader.memory(), "frame", 5));
}

TEST(SharedMemory, CreatorRemovesTheNameAndThePeerKeepsItsView) {
  auto writer = std::make_unique<SharedMemory>();
  ASSERT_TRUE(CreateBlock(writer.get(), NewUuidBlockName(), 100));
  ASSERT_TRUE(writer->Map(100));
  memcpy(writer->memory(), "kept", 4);
  const std::string name = writer->name();
  SharedMemory reader;
  ASSERT_TRUE(reader.Open(name));
  ASSERT_TRUE(reader.Map(100));
  // The reader must be mapped before this: the name goes with the writer, while an existing
  // mapping keeps the memory alive.
  writer.reset();
  EXPECT_FALSE(NameExists(name));
  EXPECT_EQ(0, memcmp(reader.memory(), "kept", 4));
}

TEST(SharedMemory, OnlyCanonicalUuidsAreBlockNames) {
  // The rejected names cover upper case, a last group one digit short, a path, a letter in place
  // of the first hyphen, and no text.
  struct Case {
    const char* name;
    bool valid;
  } const kCases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"../../../../etc/passwd-aaaaaaaaaaaaaa", false},
      {"0f8fad5bxd9cb-469f-a165-70867728950e", false},
      {"", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.valid, IsUuidBlockName(c.name)) << c.name;
  EXPECT_TRUE(IsUuidBlockName(NewUuidBlockName()));
  EXPECT_NE(NewUuidBlockName(), NewUuidBlockName());
}

}  // namespace
}  // namespace vorla_extension
