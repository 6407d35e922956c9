#ifndef SRC_EXTENSION_DATABASE_SQLITE3_CONNECTION_H_
#define SRC_EXTENSION_DATABASE_SQLITE3_CONNECTION_H_

#include <string>
#include <vector>

#include "src/extension/database/database_error.h"

struct sqlite3;

namespace Corvane {
namespace database {

// Rows of a query: the texts of the first two columns of each row.
using Rows = std::vector<std::vector<std::string>>;

// One SQLite database handle. Every failure throws DatabaseError.
class Sqlite3Connection {
 public:
  Sqlite3Connection();
  virtual ~Sqlite3Connection();
  Sqlite3Connection(const Sqlite3Connection&) = delete;
  Sqlite3Connection& operator=(const Sqlite3Connection&) = delete;

  // Opens (creating when missing) the file for reading and writing; a database
  // already open is closed first. Paths are UTF-8.
  void Open(const std::string& path);
  bool is_open() const { return handle_ != nullptr; }

  // Runs one statement that returns no rows. parameters are bound as texts to
  // ?1, ?2, ... in order.
  void Execute(const char* statement);
  void Execute(const std::string& statement, const std::vector<std::string>& parameters = {});
  Rows Query(const std::string& statement, const std::vector<std::string>& parameters = {});

  sqlite3* handle() { return handle_; }

 private:
  void Close();
  sqlite3* handle_ = nullptr;
};

}  // namespace database
}  // namespace Corvane

#endif  // SRC_EXTENSION_DATABASE_SQLITE3_CONNECTION_H_
