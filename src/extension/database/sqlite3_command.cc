/*
 * Prepares, binds and runs SQL statements through the SQLite C API and turns its error codes into
 * exceptions. A constructor prepares the statement, Bind fills its parameters, and Execute or
 * ReadAll then steps it through a short-lived reader and resets it, also when a step throws. The
 * reader works directly on the command's statement, so the command has to outlive it.
 */
#include "src/extension/database/sqlite3_command.h"

#include <sqlite3.h>

#include <stdexcept>

namespace Corvane {
namespace database {
namespace {

std::string LastError(sqlite3* handle) {
  const char* message = sqlite3_errmsg(handle);
  return message ? message : "unknown error";
}

}  // namespace

Sqlite3Command::Sqlite3Command(Sqlite3Connection& connection, const char* statement)
    : connection_(connection) {
  std::string text(statement ? statement : "");
  Prepare(text.c_str(), -1);
}

Sqlite3Command::Sqlite3Command(Sqlite3Connection& connection, const std::string& statement)
    : connection_(connection) {
  Prepare(statement.data(), static_cast<int>(statement.size()));
}

Sqlite3Command::~Sqlite3Command() {
  sqlite3_finalize(statement_);
}

void Sqlite3Command::Prepare(const char* statement, int length) {
  if (!connection_.handle())
    throw DatabaseError("database is not open");
  // Empty text or a lone comment gives SQLITE_OK with a null statement, so null is checked as
  // well. The destructor does not run when a constructor throws, hence the finalize here.
  if (sqlite3_prepare_v2(connection_.handle(), statement, length, &statement_, nullptr) !=
          SQLITE_OK ||
      !statement_) {
    std::string message = LastError(connection_.handle());
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    throw DatabaseError(message);
  }
  column_count_ = sqlite3_column_count(statement_);
}

void Sqlite3Command::Bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so text may go away after the call.
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    throw DatabaseError(LastError(connection_.handle()));
  }
}

void Sqlite3Command::Reset() {
  if (readers_ == 0)
    sqlite3_reset(statement_);
}

void Sqlite3Command::Execute() {
  ++readers_;
  try {
    Sqlite3Reader(this).Read();
  } catch (...) {
    // The count must drop first, because Reset does nothing while readers_ is above 0.
    --readers_;
    Reset();
    throw;
  }
  --readers_;
  Reset();
}

Rows Sqlite3Command::ReadAll() {
  Rows rows;
  ++readers_;
  try {
    Sqlite3Reader reader(this);
    while (reader.Read())
      rows.push_back({reader.GetString(0), reader.GetString(1)});
  } catch (...) {
    --readers_;
    Reset();
    throw;
  }
  --readers_;
  Reset();
  return rows;
}

bool Sqlite3Reader::Read() {
  if (!command_)
    throw DatabaseError("reader is closed");
  int result = sqlite3_step(command_->statement_);
  if (result == SQLITE_ROW)
    return true;
  if (result == SQLITE_DONE)
    return false;
  throw DatabaseError(LastError(command_->connection_.handle()));
}

std::string Sqlite3Reader::GetString(int index) {
  if (!command_)
    throw DatabaseError("reader is closed");
  if (index < 0 || index > command_->column_count_ - 1)
    throw std::out_of_range("index out of range");
  // The text is fetched before the length, since the fetch may convert the value. NULL and empty
  // text both come back as an empty string.
  const unsigned char* text = sqlite3_column_text(command_->statement_, index);
  int length = sqlite3_column_bytes(command_->statement_, index);
  if (!text || length <= 0)
    return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

}  // namespace database
}  // namespace Corvane
