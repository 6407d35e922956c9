/*
 * Owns one SQLite handle and runs statements on it. Execute and Query each check the handle,
 * prepare a temporary command, bind the parameters and run it; the command finalizes its statement
 * on leaving, also when an exception passes through.
 */
#include "src/extension/database/sqlite3_connection.h"

#include <sqlite3.h>

#include "src/extension/database/sqlite3_command.h"

namespace Corvane {
namespace database {
namespace {

void BindAll(Sqlite3Command& command, const std::vector<std::string>& parameters) {
  // SQLite counts parameters from 1, so parameters[0] goes to ?1.
  for (size_t i = 0; i < parameters.size(); ++i)
    command.Bind(static_cast<int>(i + 1), parameters[i]);
}

}  // namespace

Sqlite3Connection::Sqlite3Connection() = default;

Sqlite3Connection::~Sqlite3Connection() {
  Close();
}

void Sqlite3Connection::Open(const std::string& path) {
  // Paths are UTF-8 on this platform, so the code-page conversion of the
  // path is the identity.
  Close();
  sqlite3* handle = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr);
  if (result != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it must be closed. handle_ stays
    // null, so is_open answers false.
    sqlite3_close(handle);
    throw DatabaseError("unable to open database; error_code:" + std::to_string(result));
  }
  handle_ = handle;
}

void Sqlite3Connection::Execute(const char* statement) {
  Execute(std::string(statement ? statement : ""));
}

void Sqlite3Connection::Execute(const std::string& statement,
                                const std::vector<std::string>& parameters) {
  if (!handle_)
    throw DatabaseError("database is not open");
  Sqlite3Command command(*this, statement);
  BindAll(command, parameters);
  command.Execute();
}

Rows Sqlite3Connection::Query(const std::string& statement,
                              const std::vector<std::string>& parameters) {
  if (!handle_)
    throw DatabaseError("database is not open");
  Sqlite3Command command(*this, statement);
  BindAll(command, parameters);
  return command.ReadAll();
}

void Sqlite3Connection::Close() {
  if (handle_) {
    // The v2 close also accepts statements not yet finalized and frees the connection once the
    // last one is.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
}

}  // namespace database
}  // namespace Corvane
