/*
 * Checks the SQLite wrapper on real database files: opening, binding, reading rows and the
 * exceptions thrown on failure. Tests of normal use and of statement errors share a fixture with
 * an open database holding an empty table t, while those for a closed connection, a failed open
 * and a reader without a command stand alone. Failures are compared as strings made by ErrorOf,
 * which pins down both the exception type and its message.
 */
#include "src/extension/database/sqlite3_connection.h"

#include <sys/stat.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "src/extension/database/sqlite3_command.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace database {
namespace {

// Gives the type and message of the exception body throws, or "none". Other exception types are
// not caught here and fail the test.
std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const DatabaseError& error) {
    return std::string("DatabaseError:") + error.what();
  } catch (const std::out_of_range& error) {
    return std::string("out_of_range:") + error.what();
  }
  return "none";
}

class Sqlite3ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_.Open(folder_.Path("test.db"));
    connection_.Execute("CREATE TABLE t (key text, data text);");
  }
  ::zarn_testing::TempFolder folder_;
  // Declared after folder_, so the connection closes before the folder object is destroyed.
  Sqlite3Connection connection_;
};

TEST(Sqlite3Connection, StatementsOnAClosedConnectionThrow) {
  Sqlite3Connection connection;
  EXPECT_EQ(ErrorOf([&] { connection.Execute("SELECT 1;"); }),
            "DatabaseError:database is not open");
  EXPECT_EQ(ErrorOf([&] { connection.Query("SELECT 1, 2;"); }),
            "DatabaseError:database is not open");
}

TEST(Sqlite3Connection, OpenInAMissingFolderThrowsWithTheResultCode) {
  ::zarn_testing::TempFolder folder;
  Sqlite3Connection connection;
  // SQLITE_CANTOPEN is 14.
  EXPECT_EQ(ErrorOf([&] { connection.Open(folder.Path("missing/x.db")); }),
            "DatabaseError:unable to open database; error_code:14");
  EXPECT_FALSE(connection.is_open());
}

TEST_F(Sqlite3ConnectionTest, QueryGivesTheFirstTwoColumnsOfEveryRow) {
  EXPECT_TRUE(connection_.Query("SELECT key, data FROM t;").empty());
  connection_.Execute("INSERT INTO t VALUES (?1, ?2);", {"a", "1"});
  connection_.Execute("INSERT INTO t VALUES (?1, ?2);", {"b", "2"});
  Rows rows = connection_.Query("SELECT key, data FROM t;");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "1"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"b", "2"}));
}

TEST_F(Sqlite3ConnectionTest, OneColumnQueryThrowsIndexOutOfRangeAtTheFirstRow) {
  // With no rows GetString is never reached, so the missing second column goes unnoticed until a
  // row exists.
  EXPECT_EQ(ErrorOf([&] { connection_.Query("SELECT key FROM t;"); }), "none");
  connection_.Execute("INSERT INTO t VALUES ('a', '1');");
  EXPECT_EQ(ErrorOf([&] { connection_.Query("SELECT key FROM t;"); }),
            "out_of_range:index out of range");
}

TEST_F(Sqlite3ConnectionTest, BoundTextsKeepEveryByte) {
  // The length 15 is given because the text holds a NUL at offset 10, where a C string would end.
  const std::string data("q\"uote' : \0 nul", 15);
  connection_.Execute("INSERT INTO t VALUES (?1, ?2);", {"k\"ey", data});
  Rows rows = connection_.Query("SELECT key, data FROM t;");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "k\"ey");
  EXPECT_EQ(rows[0][1], data);
}

TEST_F(Sqlite3ConnectionTest, BadStatementsThrowSqlitesMessage) {
  EXPECT_EQ(ErrorOf([&] { connection_.Execute("INSERT INTO nowhere VALUES (1);"); }),
            "DatabaseError:no such table: nowhere");
  EXPECT_EQ(ErrorOf([&] { Sqlite3Command(connection_, "NOT SQL"); }),
            "DatabaseError:near \"NOT\": syntax error");
}

TEST_F(Sqlite3ConnectionTest, AStepFailureThrowsAndTheConnectionStaysUsable) {
  connection_.Execute("CREATE TABLE u (key text UNIQUE);");
  connection_.Execute("INSERT INTO u VALUES ('a');");
  // This statement prepares without error and fails only when stepped. The insert after it shows
  // that the failed one left nothing behind that blocks the connection.
  EXPECT_EQ(ErrorOf([&] { connection_.Execute("INSERT INTO u VALUES ('a');"); }),
            "DatabaseError:UNIQUE constraint failed: u.key");
  connection_.Execute("INSERT INTO u VALUES ('b');");
}

TEST(Sqlite3Reader, ClosedReaderThrows) {
  Sqlite3Reader reader(nullptr);
  EXPECT_EQ(ErrorOf([&] { reader.Read(); }), "DatabaseError:reader is closed");
  EXPECT_EQ(ErrorOf([&] { reader.GetString(0); }), "DatabaseError:reader is closed");
}

}  // namespace
}  // namespace database
}  // namespace Corvane
