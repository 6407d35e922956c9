// A second process for the platform/os tests. Usage: os_test_helper MODE ARGS...
// Exit codes: 0 success, 1 wrong result, 2 bad usage, 3 an os call failed.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/folders.h"
#include "platform/os/named_lock.h"
#include "platform/os/named_marker.h"
#include "platform/os/process_spawn.h"
#include "platform/os/json_file_store.h"
#include "platform/os/shared_memory_region.h"
#include "platform/os/window_channel.h"

namespace {

using platform::os::NamedLock;
using platform::os::SharedMemoryRegion;

void SleepSeconds(const char* text) {
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(atof(text) * 1000)));
}

// Written under a temporary name and renamed, so a reader never sees half.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file.good())
      return false;
  }
  return rename(temporary.c_str(), path.c_str()) == 0;
}

int ShmWrite(const char* name, const std::string& text) {
  std::unique_ptr<SharedMemoryRegion> region;
  if (SharedMemoryRegion::Create(name, text.size() + 1, &region) != 0)
    return 3;
  memcpy(region->data(), text.c_str(), text.size() + 1);
  return 0;
}

int ShmRead(const char* name, const std::string& expected) {
  std::unique_ptr<SharedMemoryRegion> region;
  if (SharedMemoryRegion::Open(name, &region) != 0)
    return 3;
  const char* data = static_cast<const char*>(region->data());
  return std::string(data, strnlen(data, region->size())) == expected ? 0 : 1;
}

int LockHold(const char* name, const char* seconds, const char* ready_file) {
  std::unique_ptr<NamedLock> lock;
  if (NamedLock::Create(name, &lock) != 0 || lock->TryLock() != 0)
    return 3;
  if (!WriteFileAtomically(ready_file, "locked"))
    return 3;
  SleepSeconds(seconds);
  return 0;
}

int MarkerHold(const char* name, const char* seconds, const char* ready_file) {
  std::unique_ptr<platform::os::NamedMarker> marker;
  if (platform::os::NamedMarker::Hold(name, &marker) != 0)
    return 3;
  if (!WriteFileAtomically(ready_file, "held"))
    return 3;
  SleepSeconds(seconds);
  return 0;
}

int SpawnGrandchildAndWait(const char* pid_file) {
  platform::os::SpawnOptions options;
  options.argv = {platform::os::GetProgramFolder() + "/os_test_helper", "sleep", "60"};
  options.die_with_parent = true;
  pid_t grandchild = -1;
  if (platform::os::SpawnProcess(options, &grandchild) != 0)
    return 3;
  if (!WriteFileAtomically(pid_file, std::to_string(grandchild)))
    return 3;
  SleepSeconds("60");
  return 0;
}

int CheckWorkingFolder(const char* expected) {
  char current[PATH_MAX];
  char wanted[PATH_MAX];
  if (getcwd(current, sizeof(current)) == nullptr || realpath(expected, wanted) == nullptr)
    return 3;
  return strcmp(current, wanted) == 0 ? 0 : 1;
}

// Sends a notice to a window and exits 0 when its answer is |expected|.
int WindowSend(const char* window_class, const char* title, const char* text, const char* expected) {
  // An empty title finds the window by its class alone.
  const std::string title_text = title;
  std::string entry = platform::os::FindWindowEntry(
      window_class, title_text.empty() ? nullptr : &title_text, 1000);
  int result = platform::os::SendWindowCopyData(entry, 7, std::string(text), 2000);
  return result == atoi(expected) ? 0 : 1;
}

// Sends the bytes of |file|, exactly, as a notice of kind |kind| and exits 0
// when the window's answer is |expected|.
int WindowSendFile(const char* window_class,
                   const char* title,
                   const char* kind,
                   const char* file,
                   const char* expected) {
  FILE* in = fopen(file, "rb");
  if (!in)
    return 3;
  std::string bytes;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof(buffer), in)) > 0)
    bytes.append(buffer, got);
  fclose(in);
  const std::string title_text = title;
  std::string entry = platform::os::FindWindowEntry(window_class, &title_text, 1000);
  int result = platform::os::SendWindowCopyData(entry, atoll(kind), bytes, 5000);
  if (result != atoi(expected))
    fprintf(stderr, "window answered %d, expected %s\n", result, expected);
  return result == atoi(expected) ? 0 : 1;
}

bool BecomeUser(const char* uid) {
  return setgid(static_cast<gid_t>(atoi(uid))) == 0 && setuid(static_cast<uid_t>(atoi(uid))) == 0;
}

// As another user: sends a notice to the window entry |path| through the
// channel (whose own peer check must refuse a window of another user), and
// then once more by hand, past that check, to reach the window's own check.
// Exits 0 when the channel answered |expected| and the hand-made request got
// no answer.
int WindowSendAsUser(const char* uid, const char* path, const char* expected) {
  if (!BecomeUser(uid))
    return 3;
  if (platform::os::SendWindowCopyData(path, 0, "hostile", 2000) != atoi(expected))
    return 1;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return 4;
  struct {
    uint32_t magic = 0x5a574331;
    uint32_t kind = 1;
    int64_t data_kind = 0;
    uint32_t length = 7;
    uint32_t reserved = 0;
  } header;
  ssize_t ignored = send(fd, &header, sizeof(header), MSG_NOSIGNAL);
  ignored = send(fd, "hostile", 7, MSG_NOSIGNAL);
  (void)ignored;
  int32_t answer = 0;
  ssize_t got = recv(fd, &answer, sizeof(answer), MSG_WAITALL);
  close(fd);
  return got == static_cast<ssize_t>(sizeof(answer)) ? 1 : 0;
}

// A window that answers each notice with its length and ends on "close".
class ExitingWindow : public platform::os::WindowMessageHandler {
 public:
  int OnCopyData(int64_t, const std::string& bytes) override {
    return static_cast<int>(bytes.size());
  }
  int OnActivate() override { return 11; }
  int OnClose() override {
    closed = true;
    return 0;
  }
  std::atomic<bool> closed{false};
};

int WindowListen(const char* window_class, const char* title, const char* ready_file) {
  ExitingWindow window;
  std::unique_ptr<platform::os::WindowChannelListener> listener;
  if (platform::os::WindowChannelListener::Start(window_class, title, &window, &listener) != 0)
    return 3;
  if (!WriteFileAtomically(ready_file, "listening"))
    return 4;
  for (int i = 0; i < 3000 && !window.closed; ++i)
    usleep(10000);
  return window.closed ? 0 : 5;
}

// Adds 1 to the member "count" of a JSON store |times| times.
int JsonIncrement(const char* path, const char* times) {
  platform::os::JsonFileStore store(path);
  for (int i = 0; i < atoi(times); ++i) {
    int error = store.Update([](Json::Value& root) {
      root["count"] = root["count"].asInt() + 1;
      return true;
    });
    if (error != 0)
      return 3;
  }
  return 0;
}

// Writes |text| to |file| through a rename, so a reader never sees half of
// it; 0, or 3 when it cannot.
int WriteThroughRename(const std::string& file, const std::string& text) {
  const std::string temporary = file + ".tmp";
  FILE* out = fopen(temporary.c_str(), "w");
  if (!out)
    return 3;
  fputs(text.c_str(), out);
  if (fclose(out) != 0 || rename(temporary.c_str(), file.c_str()) != 0)
    return 3;
  return 0;
}

// Writes "<pid> <session id> <parent pid>" and the remaining arguments, one a
// line, to |file| (through a rename, so a reader never sees half of it).
int RecordSession(const std::string& file, int argc, char** argv) {
  std::string text = std::to_string(getpid()) + " " + std::to_string(getsid(0)) + " " +
                     std::to_string(getppid()) + "\n";
  for (int i = 3; i < argc; ++i)
    text += std::string(argv[i]) + "\n";
  return WriteThroughRename(file, text);
}

// What a started program got from whoever started it: its open descriptors
// (one line, ascending), the value of the environment variable |variable|,
// the blocked-signal mask as /proc reports it, then its arguments one a line.
int RecordInheritance(const std::string& file, const char* variable, int argc, char** argv) {
  std::string fds;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder)
    return 3;
  std::vector<int> open_fds;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.')
      continue;
    const int fd = atoi(entry->d_name);
    if (fd != dirfd(folder))
      open_fds.push_back(fd);
  }
  closedir(folder);
  std::sort(open_fds.begin(), open_fds.end());
  for (int fd : open_fds)
    fds += (fds.empty() ? "" : " ") + std::to_string(fd);
  std::string blocked;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0)
      blocked = line.substr(line.find_first_not_of(" \t", 7));
  }
  const char* value = getenv(variable);
  std::string text = fds + "\n" + (value ? value : "(unset)") + "\n" + blocked + "\n";
  for (int i = 4; i < argc; ++i)
    text += std::string(argv[i]) + "\n";
  return WriteThroughRename(file, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string mode = argv[1];
  if (mode == "print-both" && argc == 4) {
    fputs(argv[2], stdout);
    fflush(stdout);
    fputs(argv[3], stderr);
    return 0;
  }
  if (mode == "check-fd-closed" && argc == 3)
    return fcntl(atoi(argv[2]), F_GETFD) < 0 ? 0 : 1;
  if (mode == "sleep" && argc >= 3) {
    SleepSeconds(argv[2]);
    return 0;
  }
  if (mode == "record-session" && argc >= 3)
    return RecordSession(argv[2], argc, argv);
  if (mode == "record-inheritance" && argc >= 4)
    return RecordInheritance(argv[2], argv[3], argc, argv);
  if (mode == "exit" && argc == 3)
    return atoi(argv[2]);
  if (mode == "check-env" && argc == 4) {
    const char* value = getenv(argv[2]);
    return value && std::string(value) == argv[3] ? 0 : 1;
  }
  if (mode == "check-cwd" && argc == 3)
    return CheckWorkingFolder(argv[2]);
  if (mode == "shm-write" && argc == 4)
    return ShmWrite(argv[2], argv[3]);
  if (mode == "shm-read" && argc == 4)
    return ShmRead(argv[2], argv[3]);
  if (mode == "lock-hold" && argc == 5)
    return LockHold(argv[2], argv[3], argv[4]);
  if (mode == "marker-hold" && argc == 5)
    return MarkerHold(argv[2], argv[3], argv[4]);
  if (mode == "spawn-grandchild-and-wait" && argc == 3)
    return SpawnGrandchildAndWait(argv[2]);
  if (mode == "window-send" && argc == 6)
    return WindowSend(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "window-send-file" && argc == 7)
    return WindowSendFile(argv[2], argv[3], argv[4], argv[5], argv[6]);
  if (mode == "window-send-as-user" && argc == 5)
    return WindowSendAsUser(argv[2], argv[3], argv[4]);
  if (mode == "window-listen" && argc == 5)
    return WindowListen(argv[2], argv[3], argv[4]);
  if (mode == "json-increment" && argc == 4)
    return JsonIncrement(argv[2], argv[3]);
  if (mode == "exec-as-user" && argc >= 4) {
    if (!BecomeUser(argv[2]))
      return 3;
    execv(argv[3], argv + 3);
    return 4;
  }
  if (mode == "sleep-as-user" && argc == 4) {
    if (setgid(static_cast<gid_t>(atoi(argv[2]))) != 0 ||
        setuid(static_cast<uid_t>(atoi(argv[2]))) != 0)
      return 3;
    SleepSeconds(argv[3]);
    return 0;
  }
  return 2;
}
