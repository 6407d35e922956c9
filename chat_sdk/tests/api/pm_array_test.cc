/*
 * Checks how PMArray grows, copies, assigns and shrinks by looking at its public count, capacity
 * and items.
 */
#include <string>

#include <gtest/gtest.h>

#include "jw_chat/PMChatClient.h"

namespace jw_chat {
namespace {

TEST(PMArray, GrowsFrom16To33AndKeepsItsElements) {
  PMArray<std::string> array;
  EXPECT_EQ(array.count, 0);
  EXPECT_EQ(array.capacity, 16);
  for (int i = 0; i < 17; ++i)
    array.append("item" + std::to_string(i));
  EXPECT_EQ(array.count, 17);
  // The 17th append overflows 16 slots, and 2 * 16 + 1 gives 33.
  EXPECT_EQ(array.capacity, 33);
  for (int i = 0; i < 17; ++i)
    EXPECT_EQ(array.items[i], "item" + std::to_string(i));
}

TEST(PMArray, CopiesAreDeep) {
  PMArray<std::string> original;
  original.append("a");
  original.append("b");
  PMArray<std::string> copy(original);
  PMArray<std::string> assigned;
  // The target starts non-empty, so assignment has to replace "old" rather than add to it.
  assigned.append("old");
  assigned = original;
  original.items[0] = "changed";
  for (const PMArray<std::string>* array : {&copy, &assigned}) {
    ASSERT_EQ(array->count, 2);
    EXPECT_EQ(array->items[0], "a");
    EXPECT_EQ(array->items[1], "b");
    EXPECT_NE(array->items, original.items);
  }
}

TEST(PMArray, SurvivesSelfAssignment) {
  PMArray<std::string> array;
  array.append("kept");
  PMArray<std::string>& alias = array;
  // Source and target are one object, so freeing the buffer before copying would lose "kept".
  array = alias;
  ASSERT_EQ(array.count, 1);
  EXPECT_EQ(array.items[0], "kept");
}

TEST(PMArray, ReserveShrinksButNeverBelowCount) {
  PMArray<int> array;
  for (int i = 0; i < 5; ++i)
    array.append(i);
  // A request for 3 is below the 5 elements held and changes nothing.
  array.reserve(3);
  EXPECT_EQ(array.capacity, 16);
  array.reserve(5);
  EXPECT_EQ(array.capacity, 5);
  array.append(5);
  // Growth from the reduced size follows the same rule: 2 * 5 + 1 = 11.
  EXPECT_EQ(array.capacity, 11);
  EXPECT_EQ(array.items[5], 5);
}

}  // namespace
}  // namespace jw_chat
