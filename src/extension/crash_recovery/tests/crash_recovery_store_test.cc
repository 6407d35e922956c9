/*
 * Tests the recovery store and its delegate against real SQLite files in a temporary folder.
 * Accepted writes answer at once and are carried out by worker 0, so a test flushes or stops that
 * worker before it checks rows, log lines or files. Records come back through LoadAll or through a
 * heartbeat object registered with the delegate, and either way the receiver deletes the buffer.
 * The fixture gives its tests one initialised delegate; the plain TEST cases build their own,
 * because they vary the umask, the state of the folder or the writing process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/extension/common/extension_log.h"
#include "src/extension/crash_recovery/extension_crash_recovery_delegate_impl.h"
#include "src/vorla_extension_system/thread/thread_manager.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

using platform::cef::RefPtr;
using vorla_extension::thread::ThreadManager;

// Collects the extension system's log lines for one test.
class LogLines {
 public:
  // The lambda holds this object's address, which is why the destructor unsets the observer. The
  // lock is needed because worker 0 may log while the test thread counts.
  LogLines() {
    extension_log::SetObserverForTesting([this](int, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
    });
  }
  ~LogLines() { extension_log::SetObserverForTesting(nullptr); }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (auto& line : lines_)
      count += line.find(part) != std::string::npos;
    return count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Records what InitCrashRecovery gave and releases the buffer as a plug-in
// does.
class RecordingHeartBeat : public zarn::extension::IExtensionHeartBeat {
 public:
  // The terminator sits one past the text, so records[length] is read before the buffer is
  // deleted. With null records, text and terminated keep what an earlier call left, and delete[]
  // does nothing.
  int InitCrashRecovery(bool recover, char* records, int length) override {
    ++calls;
    this->recover = recover;
    was_null = records == nullptr;
    this->length = length;
    if (records) {
      terminated = records[length] == '\0';
      text.assign(records, static_cast<size_t>(length));
    }
    delete[] records;
    return 0;
  }
  int HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) override {
    ++beats;
    if (callback)
      callback->OnHeartBeat();
    return 0;
  }
  // The length starts at -1 so that a reported 0 can be told from no call at all.
  int calls = 0, beats = 0, length = -1;
  bool recover = false, was_null = false, terminated = false;
  std::string text;
};

// The tags are spelled out instead of taken from kRecordOpen and kRecordClose, so changing either
// constant makes the tests fail.
std::string Framed(const std::string& key, const std::string& data) {
  return "<extensiion_recovery>" + key + ":" + data + "</extensiion_recovery>";
}

class RecoveryStoreTest : public ::testing::Test {
 protected:
  // local_app_data_ is set while the fixture is constructed, before Init runs here, so the
  // database lands in the temporary folder.
  void SetUp() override {
    threads_.Start(1);
    delegate_ = new ExtensionCrashRecoveryDelegateImpl(&threads_);
    delegate_->Init("vorla_test");
  }
  void TearDown() override { threads_.Stop(); }

  zarn::extension::ICrashRecorveryDataPersistentStore* Store(const std::string& id) {
    return delegate_->GetPersistentStore(id.c_str(), static_cast<int>(id.size()));
  }
  // Lets worker 0 run everything posted so far.
  void Flush() {
    // With tasks run in posting order, the flag turns true only after the earlier ones are
    // through. The task refers to a local variable, so the function must not return before it has
    // run; the loop sees to that.
    std::atomic<bool> done{false};
    threads_.PostTask(0, [&] { done = true; });
    while (!done)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string LoadAll(zarn::extension::ICrashRecorveryDataPersistentStore* store,
                      bool* was_null = nullptr) {
    // A write answers before its row is in the database, so the load has to wait for worker 0.
    Flush();
    char* records = nullptr;
    int length = -1;
    EXPECT_TRUE(store->LoadAll(&records, &length));
    if (was_null)
      *was_null = records == nullptr && length == 0;
    std::string text = records ? std::string(records, static_cast<size_t>(length)) : "";
    delete[] records;
    return text;
  }

  // The store "echo" on |database|, opened on |file| of the test's folder
  // rather than the delegate's.
  RefPtr<CrashRecorveryDataPersistentStore> StoreOfItsOwn(
      const std::string& file,
      const std::shared_ptr<RecoveryDatabase>& database) {
    database->connection.Open(folder_.Path(file));
    database->open = true;
    RefPtr<CrashRecorveryDataPersistentStore> store(
        new CrashRecorveryDataPersistentStore("echo", database, &threads_));
    store->CreateTable();
    return store;
  }

  ::zarn_testing::TempFolder folder_;
  ::zarn_testing::ScopedEnv local_app_data_{"LOCALAPPDATA", folder_.path().c_str()};
  ThreadManager threads_;
  RefPtr<ExtensionCrashRecoveryDelegateImpl> delegate_;
};

struct Op {
  enum Kind { kSave, kRemove, kClear, kReplace } kind;
  std::string key;
  std::string data;
  bool answer;
};

// The calls run in order on a fresh store; expected is the whole text LoadAll must then give, and
// refusal_lines the number of log lines with "refused record".
struct StoreCase {
  const char* name;
  std::vector<Op> ops;
  std::string expected;
  int refusal_lines;
};

TEST_F(RecoveryStoreTest, SaveRemoveAndReplaceSequences) {
  // Holds an apostrophe, double quotes and colons: characters that could break SQL text built by
  // joining strings, and a ':' beyond the one that ends the key.
  const std::string tricky = "{\"a\":\"it's\",\"b\":\"x:y\"}";
  const StoreCase cases[] = {
      {"same key twice gives two records in order",
       {{Op::kSave, "k", "1", true}, {Op::kSave, "k", "2", true}},
       Framed("k", "1") + Framed("k", "2"),
       0},
      {"remove deletes every row of its key",
       {{Op::kSave, "k", "1", true},
        {Op::kSave, "j", "x", true},
        {Op::kSave, "k", "2", true},
        {Op::kRemove, "k", "", true}},
       Framed("j", "x"),
       0},
      {"quotes and colons in data come back byte for byte",
       {{Op::kSave, "state", tricky, true}},
       Framed("state", tricky),
       0},
      {"a key with a double quote works",
       {{Op::kSave, "k\"ey", "v", true}},
       Framed("k\"ey", "v"),
       0},
      {"a key with a colon is refused", {{Op::kSave, "a:b", "v", false}}, "", 1},
      {"data with the closing tag is refused",
       {{Op::kSave, "k", "x</extensiion_recovery>y", false}},
       "",
       1},
      {"clear empties the table", {{Op::kSave, "k", "1", true}, {Op::kClear, "", "", true}}, "", 0},
      {"replace leaves one row of its key, last",
       {{Op::kSave, "k", "1", true},
        {Op::kSave, "j", "x", true},
        {Op::kSave, "k", "2", true},
        {Op::kReplace, "k", "3", true}},
       Framed("j", "x") + Framed("k", "3"),
       0},
      {"a refused replace keeps the rows of its key",
       {{Op::kSave, "k", "1", true}, {Op::kReplace, "k", "x</extensiion_recovery>y", false}},
       Framed("k", "1"),
       1},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    // Each case gets an id of its own, ext_0 to ext_8, so rows of one case cannot show up in the
    // next although all use the same delegate.
    std::string id = "ext_" + std::to_string(index++);
    auto* store = Store(id);
    for (const auto& op : c.ops) {
      bool answer = false;
      switch (op.kind) {
        case Op::kSave:
          answer = store->Save(op.key.c_str(), static_cast<int>(op.key.size()), op.data.c_str(),
                               static_cast<int>(op.data.size()));
          break;
        case Op::kRemove:
          answer = store->Remove(op.key.c_str(), static_cast<int>(op.key.size()));
          break;
        case Op::kClear:
          answer = index % 2 ? store->Clear() : store->ClearAgain();
          break;
        case Op::kReplace:
          answer = store->Replace(op.key.c_str(), static_cast<int>(op.key.size()),
                                  op.data.c_str(), static_cast<int>(op.data.size()));
          break;
      }
      EXPECT_EQ(answer, op.answer) << op.key;
    }
    bool was_null = false;
    EXPECT_EQ(LoadAll(store, &was_null), c.expected);
    EXPECT_EQ(was_null, c.expected.empty());
    EXPECT_EQ(log.Count("refused record"), c.refusal_lines);
  }
}

TEST_F(RecoveryStoreTest, TextsAreTakenToTheirLengthAndCutAtANul) {
  auto* store = Store("cut");
  // The lengths decide first: 3 bytes of "keyXYZ" give "key". Then the NUL cuts the five bytes of
  // data to "da".
  EXPECT_TRUE(store->Save("keyXYZ", 3, "da\0ta", 5));
  EXPECT_EQ(LoadAll(store), Framed("key", "da"));
}

TEST_F(RecoveryStoreTest, StartRecoveryHandsTheRecordsToTheRegisteredPlugin) {
  RecordingHeartBeat heartbeat;
  // The nine bytes include a NUL, so the name is cut to "echo", which is what StartRecovery finds
  // below.
  delegate_->RegisterHeartBeat(&heartbeat, "echo\0junk", 9);
  delegate_->StartRecovery("echo");
  EXPECT_EQ(heartbeat.calls, 1);
  EXPECT_TRUE(heartbeat.recover);
  EXPECT_TRUE(heartbeat.was_null);
  EXPECT_EQ(heartbeat.length, 0);

  auto* store = Store("echo");
  store->Save("a", 1, "b", 1);
  // StartRecovery hands over what is in the database, so the posted save has to be through first.
  Flush();
  delegate_->StartRecovery("echo");
  EXPECT_EQ(heartbeat.calls, 2);
  EXPECT_EQ(heartbeat.text, Framed("a", "b"));
  EXPECT_TRUE(heartbeat.terminated);

  // Names nobody registered are passed over: calls stays 2, and beats is 1 from the "echo" beat
  // alone.
  delegate_->StartRecovery("never_registered");
  delegate_->HeartBeat("never_registered", nullptr);
  delegate_->HeartBeat("echo", nullptr);
  EXPECT_EQ(heartbeat.calls, 2);
  EXPECT_EQ(heartbeat.beats, 1);
}

TEST_F(RecoveryStoreTest, HeartBeatNamesAreCutAt127Bytes) {
  RecordingHeartBeat heartbeat;
  std::string name(200, 'n');
  delegate_->RegisterHeartBeat(&heartbeat, name.c_str(), static_cast<int>(name.size()));
  // The 200-byte name was cut on registration, so its first 127 bytes find the heartbeat.
  delegate_->HeartBeat(name.substr(0, 127), nullptr);
  EXPECT_EQ(heartbeat.beats, 1);
}

TEST_F(RecoveryStoreTest, HostileExtensionIdIsRefusedAsATableName) {
  // GetPersistentStore still returns a store for such an id. It is the store's own calls that
  // fail, so a caller cannot learn of the refusal from a null pointer.
  for (const char* id : {"a\"; DROP TABLE x; --", "../x", "", "a b"}) {
    auto* store = delegate_->GetPersistentStore(std::string(id));
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->Save("k", 1, "v", 1)) << id;
    // Starting values that a failed LoadAll has to overwrite; a caller that deletes the buffer
    // regardless would otherwise free a stray pointer.
    char* records = reinterpret_cast<char*>(1);
    int length = 5;
    EXPECT_FALSE(store->LoadAll(&records, &length));
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(length, 0);
  }
}

TEST_F(RecoveryStoreTest, NotifyInitFinishSendsFromWorkerZero) {
  std::atomic<bool> on_worker{false};
  // A plain string written on worker 0; reading it below needs the Flush, which waits for that
  // worker first.
  std::string sent;
  std::atomic<int> count{0};
  delegate_->SetInitFinishSender([&](const std::string& name) {
    on_worker = threads_.IsCurrentThread(0);
    sent = name;
    ++count;
  });
  delegate_->NotifyInitFinish("echo\0x", 6);
  Flush();
  EXPECT_EQ(count.load(), 1);
  EXPECT_TRUE(on_worker.load());
  EXPECT_EQ(sent, "echo");
}

TEST_F(RecoveryStoreTest, LoadAllWhileSavesArePosted) {
  auto* store = Store("busy");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      store->Save("k", 1, "some data", 9);
    stop = true;
  });
  while (!stop)
    LoadAll(store);
  writer.join();
  std::string all = LoadAll(store);
  size_t records = 0;
  // Counts the opening tags; starting one past the last hit moves the search on. All 300 saves use
  // the same key, so none may replace another.
  for (size_t at = all.find("<extensiion_recovery>"); at != std::string::npos;
       at = all.find("<extensiion_recovery>", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, 300u);
}

TEST_F(RecoveryStoreTest, TwoProcessTypesWriteTwoFiles) {
  RefPtr<ExtensionCrashRecoveryDelegateImpl> other(
      new ExtensionCrashRecoveryDelegateImpl(&threads_));
  other->Init("vorla_other");
  Store("echo")->Save("a", 1, "1", 1);
  other->GetPersistentStore(std::string("echo"))->Save("b", 1, "2", 1);
  Flush();
  EXPECT_EQ(LoadAll(Store("echo")), Framed("a", "1"));
  EXPECT_EQ(LoadAll(other->GetPersistentStore(std::string("echo"))), Framed("b", "2"));
  struct stat info;
  EXPECT_EQ(stat(folder_.Path("zarnclient/tarvolesk/extension_vorla_test.db").c_str(), &info), 0);
  EXPECT_EQ(stat(folder_.Path("zarnclient/tarvolesk/extension_vorla_other.db").c_str(), &info), 0);
}

// A long query (LoadAll of many records) holds the database; writes from a
// plug-in's thread must still return at once.
TEST_F(RecoveryStoreTest, WritesReturnWhileAQueryHoldsTheDatabase) {
  auto database = std::make_shared<RecoveryDatabase>();
  RefPtr<CrashRecorveryDataPersistentStore> store = StoreOfItsOwn("busy.db", database);
  // Declared outside the block so that a failed ASSERT releases the lock first. The destructor of
  // a std::async future waits for its task, and with the opposite order a write stuck on that lock
  // would never end.
  std::future<std::vector<bool>> writes;
  {
    std::lock_guard<std::mutex> busy(database->lock);
    writes = std::async(std::launch::async, [&] {
      // Braced lists are evaluated from left to right, so the writes are posted in this order: a
      // and b go in, a is removed, the rest is cleared, and only c is left.
      return std::vector<bool>{store->Save("a", 1, "1", 1), store->Save("b", 1, "2", 1),
                               store->Remove("a", 1), store->Clear(), store->Save("c", 1, "3", 1)};
    });
    ASSERT_EQ(std::future_status::ready, writes.wait_for(std::chrono::seconds(10)));
  }
  EXPECT_EQ(std::vector<bool>(5, true), writes.get());
  EXPECT_EQ(LoadAll(store.get()), Framed("c", "3"));
}

// A replace whose insert fails inside the database (a full disk, a damaged
// page) leaves the key's earlier row: the removal and the insert are one
// transaction.
TEST_F(RecoveryStoreTest, AReplaceTheDatabaseRefusesKeepsTheEarlierRow) {
  auto database = std::make_shared<RecoveryDatabase>();
  RefPtr<CrashRecorveryDataPersistentStore> store = StoreOfItsOwn("refusing.db", database);
  ASSERT_TRUE(store->Save("k", 1, "1", 1));
  Flush();
  {
    std::lock_guard<std::mutex> lock(database->lock);
    database->connection.Execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON \"echo\" WHEN NEW.data = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  LogLines log;
  // The answer is true because the write was only accepted; the trigger makes it fail later on
  // worker 0, and that shows in the log alone.
  EXPECT_TRUE(store->Replace("k", 1, "refused", 7));
  EXPECT_EQ(LoadAll(store.get()), Framed("k", "1"));
  EXPECT_EQ(log.Count("the earlier record stays"), 1);
  EXPECT_TRUE(store->Replace("k", 1, "2", 1));
  EXPECT_EQ(LoadAll(store.get()), Framed("k", "2"));
}

// The records hold page data: the data folder, the database and its -wal and
// -shm files are the user's alone, whatever the umask, also when they were
// made before with wider modes.
TEST(RecoveryStore, FilesAreTheUsersAloneWhateverTheUmask) {
  struct Case {
    const char* name;
    mode_t umask_value;
    bool made_before;
  };
  // Under umask 022 a file asked for with 0666 would get 0644, and under 0 it would keep 0666.
  // Both are wider than the 0600 expected below, so the modes cannot be left to the umask.
  const Case cases[] = {{"umask 000", 0, false},
                        {"umask 022", 022, false},
                        {"folder and file made before with 0755 and 0666", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::zarn_testing::TempFolder folder;
    ::zarn_testing::ScopedEnv env("LOCALAPPDATA", folder.path().c_str());
    const std::string data = folder.Path("zarnclient/tarvolesk");
    const std::string db = data + "/extension_vorla_modes.db";
    // The umask belongs to the whole process, worker 0 included, so it is set before the worker
    // starts and put back once the worker has stopped.
    const mode_t old_umask = umask(c.umask_value);
    if (c.made_before) {
      ASSERT_EQ(0, mkdir(folder.Path("zarnclient").c_str(), 0755));
      ASSERT_EQ(0, mkdir(data.c_str(), 0755));
      for (const std::string& file : {db, db + "-wal", db + "-shm"}) {
        int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(fd, 0);
        close(fd);
      }
    }
    ThreadManager threads;
    threads.Start(1);
    RefPtr<ExtensionCrashRecoveryDelegateImpl> delegate(
        new ExtensionCrashRecoveryDelegateImpl(&threads));
    delegate->Init("vorla_modes");
    // A write through worker 0 makes the -wal and -shm files.
    ASSERT_TRUE(delegate->GetPersistentStore(std::string("echo"))->Save("k", 1, "v", 1));
    threads.Stop();
    umask(old_umask);
    struct Expected {
      std::string path;
      mode_t mode;
    };
    // The delegate is still alive here, which matters because SQLite deletes the -wal and -shm
    // files when the last connection to a database closes cleanly.
    for (const Expected& e : {Expected{data, 0700}, Expected{db, 0600},
                              Expected{db + "-wal", 0600}, Expected{db + "-shm", 0600}}) {
      struct stat info;
      ASSERT_EQ(0, stat(e.path.c_str(), &info)) << e.path;
      EXPECT_EQ(e.mode, info.st_mode & 0777) << e.path;
    }
  }
}

TEST(RecoveryStore, WithoutAnOpenDatabaseWritesAnswerFalseAndLogOnce) {
  ::zarn_testing::TempFolder folder;
  ::zarn_testing::ScopedEnv env("LOCALAPPDATA", folder.path().c_str());
  ThreadManager threads;
  threads.Start(1);
  struct Case {
    const char* name;
    bool init;
  };
  for (const Case& c : {Case{"never initialised, as in the browser process", false},
                        Case{"the database cannot be opened", true}}) {
    SCOPED_TRACE(c.name);
    LogLines log;
    RefPtr<ExtensionCrashRecoveryDelegateImpl> delegate(
        new ExtensionCrashRecoveryDelegateImpl(&threads));
    if (c.init) {
      // A folder where the database file should be cannot be opened, even by
      // root, for whom a read-only folder is still writable.
      ASSERT_EQ(mkdir(folder.Path("zarnclient").c_str(), 0700), 0);
      ASSERT_EQ(mkdir(folder.Path("zarnclient/tarvolesk").c_str(), 0700), 0);
      ASSERT_EQ(mkdir(folder.Path("zarnclient/tarvolesk/extension_ro.db").c_str(), 0700), 0);
      if (geteuid() != 0)
        chmod(folder.Path("zarnclient/tarvolesk").c_str(), 0500);
      delegate->Init("ro");
      EXPECT_EQ(log.Count("open database: "), 1);
      EXPECT_EQ(log.Count("failed; error info:unable to open database; error_code:"), 1);
    }
    auto* store = delegate->GetPersistentStore(std::string("echo"));
    EXPECT_FALSE(store->Save("k", 1, "v", 1));
    EXPECT_FALSE(store->Remove("k", 1));
    EXPECT_FALSE(store->Clear());
    // Three refused calls, one line: the missing database is reported only the first time.
    EXPECT_EQ(log.Count("no open database"), 1);
  }
  // Gives back the write permission that 0500 took away, without which the folder's entries could
  // not be deleted.
  chmod(folder.Path("zarnclient/tarvolesk").c_str(), 0700);
  threads.Stop();
}

TEST(RecoveryStore, RecordsSurviveAKilledWriterProcess) {
  ::zarn_testing::TempFolder folder;
  ::zarn_testing::ScopedEnv env("LOCALAPPDATA", folder.path().c_str());
  const std::string data1 = "{\"say\":\"it's \\\"here\\\"\",\"at\":\"12:30\"}";
  const std::string data2 = "plain'single'";
  std::string marker = folder.Path("written");
  platform::os::SpawnOptions options;
  options.argv = {
      RECOVERY_STORE_WRITER, "vorla_crash", "echo", marker, "first", data1, "second", data2};
  // The child needs the same LOCALAPPDATA, or its database would lie outside the folder this
  // process reads.
  options.environment_additions = {{"LOCALAPPDATA", folder.path()}};
  ::zarn_testing::ScopedChildProcess writer;
  ASSERT_EQ(writer.Start(options), 0);
  struct stat info;
  // Polls for about 5 seconds at most, 500 rounds of 10 ms. The writer makes the marker in a task
  // posted after its saves, so once the file exists the saves have run.
  for (int i = 0; i < 500 && stat(marker.c_str(), &info) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(stat(marker.c_str(), &info), 0) << "writer never finished its writes";
  // Killed, the writer never closes its connection, so the records have to come from what SQLite
  // had already put in its files.
  writer.Kill();

  ThreadManager threads;
  threads.Start(1);
  RefPtr<ExtensionCrashRecoveryDelegateImpl> delegate(
      new ExtensionCrashRecoveryDelegateImpl(&threads));
  delegate->Init("vorla_crash");
  RecordingHeartBeat heartbeat;
  delegate->RegisterHeartBeat(&heartbeat, "echo", 4);
  delegate->StartRecovery("echo");
  EXPECT_EQ(heartbeat.text, Framed("first", data1) + Framed("second", data2));
  threads.Stop();
}

}  // namespace
}  // namespace Corvane
