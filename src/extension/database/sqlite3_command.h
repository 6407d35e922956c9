#ifndef SRC_EXTENSION_DATABASE_SQLITE3_COMMAND_H_
#define SRC_EXTENSION_DATABASE_SQLITE3_COMMAND_H_

#include <string>

#include "src/extension/database/sqlite3_connection.h"

struct sqlite3_stmt;

namespace Corvane {
namespace database {

// One prepared statement of a connection.
class Sqlite3Command {
 public:
  // Throws DatabaseError when the connection is closed or the statement does
  // not prepare.
  Sqlite3Command(Sqlite3Connection& connection, const char* statement);
  Sqlite3Command(Sqlite3Connection& connection, const std::string& statement);
  virtual ~Sqlite3Command();
  Sqlite3Command(const Sqlite3Command&) = delete;
  Sqlite3Command& operator=(const Sqlite3Command&) = delete;

  // Binds a text (any bytes) to parameter index (1-based).
  void Bind(int index, const std::string& text);
  // Runs one step of a statement that returns no rows.
  void Execute();
  // Every row as the texts of columns 0 and 1.
  Rows ReadAll();

 private:
  friend class Sqlite3Reader;
  void Prepare(const char* statement, int length);
  void Reset();

  Sqlite3Connection& connection_;
  sqlite3_stmt* statement_ = nullptr;
  int readers_ = 0;
  int column_count_ = 0;
};

// Steps through the rows of one command.
class Sqlite3Reader {
 public:
  explicit Sqlite3Reader(Sqlite3Command* command) : command_(command) {}
  // true for a row, false at the end; throws on any other result.
  bool Read();
  // The column's bytes; std::out_of_range("index out of range") past the last
  // column.
  std::string GetString(int index);

 private:
  Sqlite3Command* command_;
};

}  // namespace database
}  // namespace Corvane

#endif  // SRC_EXTENSION_DATABASE_SQLITE3_COMMAND_H_
