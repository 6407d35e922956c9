// What the tests of Lumeth in an extension child read back: files the child
// wrote, the records of its "live" store, and the page's listener messages.
#ifndef PLUGINS_LUMETH_TESTS_LUMETH_CHILD_HELPERS_H_
#define PLUGINS_LUMETH_TESTS_LUMETH_CHILD_HELPERS_H_

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/extension_child/extension_child_fixture.h"

namespace lumeth_child_test {

inline std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Polls |predicate| until it holds or |bound| has passed.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

// The records of table "live" in the store file, in the order written.
inline std::vector<std::pair<std::string, std::string>> StoredRecords(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 1000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT key, data FROM \"live\" ORDER BY id", -1, &statement,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto text = [&](int column) {
        const unsigned char* value = sqlite3_column_text(statement, column);
        return std::string(value ? reinterpret_cast<const char*>(value) : "",
                           static_cast<size_t>(sqlite3_column_bytes(statement, column)));
      };
      rows.emplace_back(text(0), text(1));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Whether the page registered a listener for event |name|.
inline bool HasEvent(const std::vector<vorla_extension::testing_support::PageMessage>& messages,
                     const std::string& name) {
  for (const auto& message : messages) {
    if (message.name == "AddListener" && message.text.find(name) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace lumeth_child_test

#endif  // PLUGINS_LUMETH_TESTS_LUMETH_CHILD_HELPERS_H_
