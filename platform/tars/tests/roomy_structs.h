// Structs much larger in memory than on the wire, for the tests of the
// decode budget: an empty Roomy is some 200 bytes and takes two on the wire.
#ifndef PLATFORM_TARS_TESTS_ROOMY_STRUCTS_H_
#define PLATFORM_TARS_TESTS_ROOMY_STRUCTS_H_

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tars/tars_struct.h"

namespace tars_test {

struct Roomy {
  std::string s0;
  char pad[168] = {};
  Roomy() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    static const auto fields = std::make_tuple(platform::tars::Optional(0, "s0", &Roomy::s0));
    return fields;
  }
};

// A list of them, then a map, which only the stream reader reads.
struct RoomyLists {
  std::vector<Roomy> items;
  std::map<std::string, std::string> names;
  RoomyLists() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    static const auto fields =
        std::make_tuple(platform::tars::Optional(0, "items", &RoomyLists::items),
                        platform::tars::Optional(1, "names", &RoomyLists::names));
    return fields;
  }
};

}  // namespace tars_test

#endif  // PLATFORM_TARS_TESTS_ROOMY_STRUCTS_H_
