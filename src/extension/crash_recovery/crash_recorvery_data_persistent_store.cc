/*
 * Keeps one extension's recovery records as key and data rows in a SQLite table of its own. Save,
 * Remove, Replace and Clear check what they are given, return true once the write is accepted, and
 * leave it to worker 0, where a failure is only logged. CreateTable and LoadAll run on the calling
 * thread, so a load does not see a write still queued. Statements of the stores that share a
 * database take turns under database_->lock.
 */
#include "src/extension/crash_recovery/crash_recorvery_data_persistent_store.h"

#include <utility>

#include "src/extension/common/extension_log.h"
#include "src/extension/common/extension_names.h"
#include "src/extension/crash_recovery/recovery_record_format.h"
#include "src/vorla_extension_system/thread/thread_manager.h"

namespace Corvane {

// A table name cannot be bound as a statement parameter, so the quoted name is spliced into the
// SQL; valid_table_ holds back the names that IsValidExtensionId refuses.
CrashRecorveryDataPersistentStore::CrashRecorveryDataPersistentStore(
    const std::string& table,
    std::shared_ptr<RecoveryDatabase> database,
    vorla_extension::thread::ThreadManager* threads)
    : table_(table),
      quoted_table_("\"" + table + "\""),
      valid_table_(IsValidExtensionId(table)),
      database_(std::move(database)),
      threads_(threads) {}

void CrashRecorveryDataPersistentStore::CreateTable() {
  if (!valid_table_) {
    EXTENSION_LOG(kError) << "[CrashRecorveryDataPersistentStore::CreateTable] refused table "
                             "name, extension id is not valid";
    return;
  }
  // An existing table keeps its records from an earlier run. AUTOINCREMENT does not reuse ids, so
  // ordering by id in LoadAll gives the order of insertion.
  RunStatement("CREATE TABLE IF NOT EXISTS " + quoted_table_ +
                   " (id integer PRIMARY KEY AUTOINCREMENT, key text, data text);",
               {});
}

bool CrashRecorveryDataPersistentStore::CanWrite(const char* operation) {
  if (!valid_table_)
    return false;
  if (!database_->open.load()) {
    // exchange returns the earlier value, so only the first refused write logs, whichever store of
    // this database it came through.
    if (!database_->closed_logged.exchange(true)) {
      EXTENSION_LOG(kError) << "[CrashRecorveryDataPersistentStore::" << operation
                            << "] no open database, recovery records are not kept";
    }
    return false;
  }
  return true;
}

// Adds a row even when the key is already there; saving a key twice makes LoadAll return both
// records.
bool CrashRecorveryDataPersistentStore::Save(const char* key,
                                             int key_length,
                                             const char* data,
                                             int data_length) {
  // CanWrite comes last, so a call with bad arguments does not use up the single log line.
  if (!key || !data || key_length < 0 || data_length < 0 || !CanWrite("Save"))
    return false;
  // Copied now, as the write may run after the caller's buffers are gone.
  std::string key_text = TextOfLength(key, key_length);
  std::string data_text = TextOfLength(data, data_length);
  if (!extension_recovery::CanFrameRecord(key_text, data_text)) {
    EXTENSION_LOG(kError) << "[CrashRecorveryDataPersistentStore::Save] refused record of "
                          << table_ << ": a key with ':' or data with the closing tag "
                          << "cannot be framed";
    return false;
  }
  RunOnWorker("INSERT INTO " + quoted_table_ + " (key, data) VALUES (?1, ?2);",
              {std::move(key_text), std::move(data_text)});
  return true;
}

// Deletes every row of the key and returns true even when there is none.
bool CrashRecorveryDataPersistentStore::Remove(const char* key, int key_length) {
  if (!key || key_length < 0 || !CanWrite("Remove"))
    return false;
  RunOnWorker("DELETE FROM " + quoted_table_ + " WHERE key = ?1;", {TextOfLength(key, key_length)});
  return true;
}

bool CrashRecorveryDataPersistentStore::Replace(const char* key,
                                                int key_length,
                                                const char* data,
                                                int data_length) {
  if (!key || !data || key_length < 0 || data_length < 0 || !CanWrite("Replace"))
    return false;
  std::string key_text = TextOfLength(key, key_length);
  std::string data_text = TextOfLength(data, data_length);
  if (!extension_recovery::CanFrameRecord(key_text, data_text)) {
    EXTENSION_LOG(kError) << "[CrashRecorveryDataPersistentStore::Replace] refused record of "
                          << table_ << ": a key with ':' or data with the closing tag "
                          << "cannot be framed";
    return false;
  }
  // Goes its own way rather than through RunOnWorker twice, since the two statements must share
  // one transaction.
  ReplaceOnWorker(std::move(key_text), std::move(data_text));
  return true;
}

bool CrashRecorveryDataPersistentStore::Clear() {
  if (!CanWrite("Clear"))
    return false;
  RunOnWorker("DELETE FROM " + quoted_table_ + ";", {});
  return true;
}

bool CrashRecorveryDataPersistentStore::ClearAgain() {
  return Clear();
}

bool CrashRecorveryDataPersistentStore::LoadAll(char** records, int* length) {
  if (!records || !length)
    return false;
  *records = nullptr;
  *length = 0;
  if (!valid_table_)
    return false;
  database::Rows rows;
  try {
    std::lock_guard<std::mutex> lock(database_->lock);
    rows = database_->connection.Query("SELECT key,data FROM " + quoted_table_ + " ORDER BY id;");
  } catch (const std::exception& error) {
    EXTENSION_LOG(kError) << "[CrashRecorveryDataPersistentStore::LoadAll] query of " << table_
                          << " failed, msg = " << error.what();
    return false;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(rows.size());
  for (auto& row : rows)
    pairs.emplace_back(std::move(row[0]), std::move(row[1]));
  std::string text = extension_recovery::FrameRecords(pairs);
  *records = extension_recovery::CopyRecordBuffer(text);
  *length = static_cast<int>(text.size());
  return true;
}

void CrashRecorveryDataPersistentStore::RunOnWorker(const std::string& statement,
                                                    std::vector<std::string> parameters) {
  // A write made on worker 0 itself runs at once and so goes ahead of writes still queued there.
  if (threads_->IsCurrentThread(0)) {
    RunStatement(statement, parameters);
    return;
  }
  // The reference keeps the store alive until the posted task has run.
  platform::cef::RefPtr<CrashRecorveryDataPersistentStore> self(this);
  threads_->PostTask(0, [self, statement, parameters = std::move(parameters)] {
    self->RunStatement(statement, parameters);
  });
}

void CrashRecorveryDataPersistentStore::ReplaceOnWorker(std::string key, std::string data) {
  if (threads_->IsCurrentThread(0)) {
    RunReplace(key, data);
    return;
  }
  platform::cef::RefPtr<CrashRecorveryDataPersistentStore> self(this);
  threads_->PostTask(0, [self, key = std::move(key), data = std::move(data)] {
    self->RunReplace(key, data);
  });
}

void CrashRecorveryDataPersistentStore::RunReplace(const std::string& key,
                                                   const std::string& data) {
  // Held from BEGIN to the end: the stores share one connection, so another store's statement
  // would otherwise land inside this transaction.
  std::lock_guard<std::mutex> lock(database_->lock);
  try {
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here, before anything
    // needs rolling back.
    database_->connection.Execute("BEGIN IMMEDIATE;");
  } catch (const std::exception& error) {
    EXTENSION_LOG(kError) << "[CrashRecorveryDataPersistentStore::RunReplace] no transaction on "
                          << table_ << ", msg = " << error.what();
    return;
  }
  try {
    // Also clears duplicates left by Save. The new row gets a new id, which moves the record to
    // the end of LoadAll's order.
    database_->connection.Execute("DELETE FROM " + quoted_table_ + " WHERE key = ?1;", {key});
    database_->connection.Execute("INSERT INTO " + quoted_table_ + " (key, data) VALUES (?1, ?2);",
                                  {key, data});
    database_->connection.Execute("COMMIT;");
  } catch (const std::exception& error) {
    EXTENSION_LOG(kError) << "[CrashRecorveryDataPersistentStore::RunReplace] replace on "
                          << table_ << " failed, the earlier record stays, msg = "
                          << error.what();
    // SQLite may have ended the transaction itself, and then ROLLBACK fails; that exception must
    // not leave the worker's task.
    try {
      database_->connection.Execute("ROLLBACK;");
    } catch (const std::exception&) {
    }
  }
}

void CrashRecorveryDataPersistentStore::RunStatement(const std::string& statement,
                                                     const std::vector<std::string>& parameters) {
  // Caught here because a posted statement has no caller left to tell.
  try {
    std::lock_guard<std::mutex> lock(database_->lock);
    database_->connection.Execute(statement, parameters);
  } catch (const std::exception& error) {
    EXTENSION_LOG(kError) << "[CrashRecorveryDataPersistentStore::RunStatement] statement on "
                          << table_ << " failed, msg = " << error.what();
  }
}

}  // namespace Corvane
