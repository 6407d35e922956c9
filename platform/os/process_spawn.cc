#include "platform/os/process_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace platform {
namespace os {

namespace {

// Everything the child needs, built before fork so that the child only makes
// async-signal-safe calls.
struct PreparedSpawn {
  std::string program;
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* working_folder = nullptr;
  // Write end of the output pipe, or -1 when the output is not captured.
  int output_fd = -1;
  bool own_process_group = false;
  bool null_standard_streams = false;
};

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int ResolveProgram(const std::string& name, std::string* program) {
  if (name.empty())
    return ENOENT;
  if (name.find('/') != std::string::npos) {
    *program = name;
    return 0;
  }
  const char* path_env = getenv("PATH");
  std::string search = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos)
      end = search.size();
    std::string folder = search.substr(start, end - start);
    if (folder.empty())
      folder = ".";
    std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) {
      *program = candidate;
      return 0;
    }
    start = end + 1;
  }
  return ENOENT;
}

int Prepare(const SpawnOptions& options, PreparedSpawn* prepared) {
  if (options.argv.empty())
    return EINVAL;
  for (const auto& addition : options.environment_additions) {
    if (addition.first.empty() || addition.first.find('=') != std::string::npos)
      return EINVAL;
  }
  int error = ResolveProgram(options.argv[0], &prepared->program);
  if (error != 0)
    return error;

  prepared->argv_storage = options.argv;
  for (auto& argument : prepared->argv_storage)
    prepared->argv.push_back(&argument[0]);
  prepared->argv.push_back(nullptr);

  std::set<std::string> replaced;
  for (const auto& addition : options.environment_additions)
    replaced.insert(addition.first);
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string variable(*entry);
    std::string name = variable.substr(0, variable.find('='));
    if (replaced.count(name) == 0)
      prepared->env_storage.push_back(variable);
  }
  for (const auto& addition : options.environment_additions)
    prepared->env_storage.push_back(addition.first + "=" + addition.second);
  for (auto& variable : prepared->env_storage)
    prepared->envp.push_back(&variable[0]);
  prepared->envp.push_back(nullptr);

  if (!options.working_folder.empty())
    prepared->working_folder = options.working_folder.c_str();
  prepared->own_process_group = options.own_process_group;
  prepared->null_standard_streams = options.null_standard_streams;
  return 0;
}

int SpawnWithPosixSpawn(const PreparedSpawn& prepared, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attributes, &empty_mask);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (prepared.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  if (prepared.working_folder)
    posix_spawn_file_actions_addchdir_np(&actions, prepared.working_folder);
  if (prepared.null_standard_streams) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (prepared.output_fd < 0) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
  }
  if (prepared.output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, prepared.output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, prepared.output_fd, STDERR_FILENO);
  }
  int error = posix_spawn(pid, prepared.program.c_str(), &actions, &attributes,
                          prepared.argv.data(), prepared.envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

[[noreturn]] void ReportChildFailure(int pipe_fd, int error) {
  ssize_t ignored = write(pipe_fd, &error, sizeof(error));
  (void)ignored;
  _exit(127);
}

// fork + exec with the death signal set in between. A CLOEXEC pipe carries an
// errno back when the child fails before exec; end of file means exec worked.
int SpawnWithDeathSignal(const PreparedSpawn& prepared, pid_t* pid) {
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0)
    return errno;
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(status_pipe[0]);
    close(status_pipe[1]);
    return error;
  }
  if (child == 0) {
    close(status_pipe[0]);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      ReportChildFailure(status_pipe[1], errno);
    // The parent may have died between fork and prctl; the signal would then
    // never come, so check who our parent is now.
    if (getppid() != parent)
      _exit(127);
    if (prepared.own_process_group && setpgid(0, 0) != 0)
      ReportChildFailure(status_pipe[1], errno);
    if (prepared.working_folder && chdir(prepared.working_folder) != 0)
      ReportChildFailure(status_pipe[1], errno);
    if (prepared.null_standard_streams) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0)
        ReportChildFailure(status_pipe[1], errno);
      if (prepared.output_fd < 0 &&
          (dup2(null_fd, STDOUT_FILENO) < 0 || dup2(null_fd, STDERR_FILENO) < 0))
        ReportChildFailure(status_pipe[1], errno);
      if (null_fd > STDERR_FILENO)
        close(null_fd);
    }
    if (prepared.output_fd >= 0 && (dup2(prepared.output_fd, STDOUT_FILENO) < 0 ||
                                    dup2(prepared.output_fd, STDERR_FILENO) < 0))
      ReportChildFailure(status_pipe[1], errno);
    execve(prepared.program.c_str(), prepared.argv.data(), prepared.envp.data());
    ReportChildFailure(status_pipe[1], errno);
  }
  close(status_pipe[1]);
  int child_error = 0;
  ssize_t got;
  do {
    got = read(status_pipe[0], &child_error, sizeof(child_error));
  } while (got < 0 && errno == EINTR);
  close(status_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof(child_error))) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return child_error != 0 ? child_error : ECHILD;
  }
  *pid = child;
  return 0;
}

// Owns the thread that forks die-with-parent children (see the header). Lives
// in a function-local static, so it is stopped and joined at process exit (or
// when a library holding this code is unloaded), which ends its children.
class DeathSignalSpawner {
 public:
  static DeathSignalSpawner& Get() {
    static DeathSignalSpawner spawner;
    return spawner;
  }

  int Spawn(const PreparedSpawn& prepared, pid_t* pid) {
    Request request;
    request.prepared = &prepared;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_)
      return ECANCELED;
    queue_.push_back(&request);
    wake_.notify_all();
    done_.wait(lock, [&] { return request.done; });
    if (request.error == 0)
      *pid = request.pid;
    return request.error;
  }

  ~DeathSignalSpawner() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  struct Request {
    const PreparedSpawn* prepared = nullptr;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  DeathSignalSpawner() {
    // Process signals go to other threads; children reset their mask anyway.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Requests already queued are served even when stopping, so no caller
      // is left waiting.
      if (queue_.empty())
        return;
      Request* request = queue_.front();
      queue_.pop_front();
      lock.unlock();
      pid_t pid = -1;
      int error = SpawnWithDeathSignal(*request->prepared, &pid);
      lock.lock();
      request->pid = pid;
      request->error = error;
      request->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

int SpawnProcess(const SpawnOptions& options, pid_t* pid) {
  if (pid == nullptr)
    return EINVAL;
  PreparedSpawn prepared;
  int error = Prepare(options, &prepared);
  if (error != 0)
    return error;
  // Both ends are close-on-exec: dup2 in the child clears the flag on its
  // standard streams only, so no other child ever holds the write end and the
  // reader sees end of file once this child has ended.
  int output_pipe[2] = {-1, -1};
  if (options.output_read_fd) {
    if (pipe2(output_pipe, O_CLOEXEC) != 0)
      return errno;
    prepared.output_fd = output_pipe[1];
  }
  if (options.die_with_parent)
    error = DeathSignalSpawner::Get().Spawn(prepared, pid);
  else
    error = SpawnWithPosixSpawn(prepared, pid);
  if (options.output_read_fd) {
    close(output_pipe[1]);
    if (error == 0)
      *options.output_read_fd = output_pipe[0];
    else
      close(output_pipe[0]);
  }
  return error;
}

}  // namespace os
}  // namespace platform
