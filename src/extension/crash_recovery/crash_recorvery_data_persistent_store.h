#ifndef SRC_EXTENSION_CRASH_RECOVERY_CRASH_RECORVERY_DATA_PERSISTENT_STORE_H_
#define SRC_EXTENSION_CRASH_RECOVERY_CRASH_RECORVERY_DATA_PERSISTENT_STORE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/extension/database/sqlite3_connection.h"
#include "zarn/extension/extension_crash_recovery_delegate.h"

namespace vorla_extension {
namespace thread {
class ThreadManager;
}
}  // namespace vorla_extension

namespace Corvane {

// The recovery database of one process, shared by its stores. Statements run
// one at a time under the lock: writes come from worker 0, record queries from
// whichever thread asks.
struct RecoveryDatabase {
  std::mutex lock;
  database::Sqlite3Connection connection;
  // Whether the connection is open, readable without the lock: a write is
  // accepted or refused at once, even while a long query holds the lock.
  std::atomic<bool> open{false};
  // The "no database" refusal is logged once per process database.
  std::atomic<bool> closed_logged{false};
};

// The records of one extension: one table named by the extension id. Writes
// are posted to worker 0 and never block the caller.
class CrashRecorveryDataPersistentStore
    : public platform::cef::RefCounted,
      public zarn::extension::ICrashRecorveryDataPersistentStore {
 public:
  // A table name that is no valid extension id makes a store that refuses
  // everything.
  CrashRecorveryDataPersistentStore(const std::string& table,
                                    std::shared_ptr<RecoveryDatabase> database,
                                    vorla_extension::thread::ThreadManager* threads);

  // Runs the create statement on the calling thread.
  void CreateTable();

  // false without an open database, for a refused table name, and for a
  // record the framing cannot carry (key with ":", data with the closing tag).
  bool Save(const char* key, int key_length, const char* data, int data_length) override;
  bool Remove(const char* key, int key_length) override;
  // The delete and the insert in one transaction; refused as Save refuses.
  bool Replace(const char* key, int key_length, const char* data, int data_length) override;
  bool LoadAll(char** records, int* length) override;
  bool Clear() override;
  bool ClearAgain() override;

  const std::string& table() const { return table_; }

 private:
  ~CrashRecorveryDataPersistentStore() override = default;

  bool CanWrite(const char* operation);
  // Runs on worker 0: at once when called there, else posted.
  void RunOnWorker(const std::string& statement, std::vector<std::string> parameters);
  void RunStatement(const std::string& statement, const std::vector<std::string>& parameters);
  // Checks a record as Save does; false (logged) when it cannot be kept.
  bool CanSave(const char* operation, const std::string& key, const std::string& data);
  void RunReplace(const std::string& key, const std::string& data);

  const std::string table_;
  const std::string quoted_table_;
  const bool valid_table_;
  std::shared_ptr<RecoveryDatabase> database_;
  vorla_extension::thread::ThreadManager* threads_;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_CRASH_RECOVERY_CRASH_RECORVERY_DATA_PERSISTENT_STORE_H_
