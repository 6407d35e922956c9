/*
 * Starts programs as child processes on a private X display, waits for them within a time limit
 * and reads what they left in files. The constructor lays out a program folder and a data folder
 * below one temporary folder, and pages are written there before a run. Run points the client at
 * these folders through its environment; Log, Note and LineTime search the log files afterwards.
 * Run clears the logs first, so results must be read before the next one.
 */
#include "src/browser/benchmarks/bench_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace {

namespace fs = std::filesystem;

// One path segment under the extensions, download, localpages and logs folders. The name is also
// spelled out in kAppJson, in WritePage and in the manifest's path, so all of them must change
// together.
constexpr char kTn[] = "bench";

// Every service the client reaches goes to a closed loopback port.
constexpr char kAppJson[] =
    R"({"server_url":"http://127.0.0.1:9/","pn":"bench","share_memory":"bench",)"
    R"("tn":"bench","environment":"ENVIRONMENT",)"
    R"("sls_log_end_point":"https://127.0.0.1:9",)"
    R"("time_stamp_server_url":"https://127.0.0.1:9/t",)"
    R"("time_service_trusted_host":"127.0.0.1",)"
    R"("httpdns_production_config_host":"127.0.0.1:9",)"
    R"("httpdns_development_config_host":"127.0.0.1:9",)"
    R"("httpdns_config_fallback_ips":["127.0.0.1"],)"
    R"("httpdns_default_service_ip":"127.0.0.1:9",)"
    R"("httpdns_client_ip_lookup_host":"127.0.0.1:9",)"
    R"("vorla_framework_config":{"disable_multi_process_mode":true}})";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Our environment with |overrides| set; |removed| left out.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides,
    const std::vector<std::string>& removed) {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool skip = false;
    for (const auto& pair : overrides)
      skip = skip || pair.first == name;
    for (const std::string& gone : removed)
      skip = skip || gone == name;
    if (!skip)
      result.push_back(text);
  }
  for (const auto& pair : overrides)
    result.push_back(pair.first + "=" + pair.second);
  return result;
}

// posix_spawn in |folder| with the child's standard output on |stdout_fd| and
// its errors dropped, or (|stdout_fd| -1) both appended to |output_path|.
int Spawn(const std::vector<std::string>& argv,
          const std::vector<std::string>& environment,
          const std::string& folder,
          int stdout_fd,
          const std::string& output_path,
          pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    // The pipe and the output file are opened close-on-exec; the duplicate on standard output is
    // not, so the child inherits just that one.
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Errors are duplicated from standard output after it was opened on the file. The other way
    // round they would go to the parent's output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (!folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment)
    env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  const int error = posix_spawnp(pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Waits for |pid| at most |timeout_ms|; kills and reaps it when it overruns.
// The exit code, 128 + the signal that ended it, or -1.
int WaitOrKill(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls with WNOHANG because waitpid has no time limit of its own. A child that exits with 3
    // gives 3; one ended by signal 11 gives 139.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught, so the blocking wait that follows ends, and it keeps the child from
  // staying a zombie.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

// Note reads a value only up to a comma, space or newline, so pages must note values without them.
// call joins the code and the data with one space, which lets a page split the code off again.
const char kPageHelpers[] = R"JS(
function note(text) { EM.RemoverListener('seen:' + text, -1, function() {}); }
function call(start) { return new Promise(function(resolve) { start(function(code, data) {
  resolve(code + ' ' + String(data)); }); }); }
function sleep(ms) { return new Promise(function(resolve) { setTimeout(resolve, ms); }); }
)JS";

double Milliseconds(WallClock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

XvfbDisplay::~XvfbDisplay() {
  // Without this test a failed start would pass -1 to kill, which signals every process the user
  // may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    WaitOrKill(pid_, 5000);
  }
}

bool XvfbDisplay::Start(int timeout_ms) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return false;
  // -displayfd: the server picks a free display and writes its number.
  const std::vector<std::string> argv = {"Xvfb", "-displayfd",   "1",         "-screen",
                                         "0",    "1280x1024x24", "-nolisten", "tcp"};
  const int error = Spawn(argv, ChildEnvironment({}, {}), "", pipe_fds[1], "", &pid_);
  // With the parent's write end closed, a server that dies makes read return 0, and the loop stops
  // before the deadline.
  close(pipe_fds[1]);
  if (error != 0) {
    close(pipe_fds[0]);
    // posix_spawn leaves the pid unspecified on failure; the destructor must not signal it.
    pid_ = -1;
    return false;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The number can arrive in pieces, so only the newline proves it whole: "1" may be the start of
  // "12". The 50 ms poll brings the deadline check round again when nothing arrives.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd poll_fd = {pipe_fds[0], POLLIN, 0};
    if (poll(&poll_fd, 1, 50) <= 0)
      continue;
    char buffer[32];
    const ssize_t got = read(pipe_fds[0], buffer, sizeof(buffer));
    if (got <= 0)
      break;
    number.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  if (number.find('\n') == std::string::npos)
    return false;
  name_ = ":" + number.substr(0, number.find('\n'));
  return true;
}

BenchClient::BenchClient(const std::string& library, const std::string& environment) {
  const fs::path bin(BIN_DIR);
  program_ = folder_.Path("program");
  data_ = folder_.Path("data/zarnclient/tarvolesk");
  fs::create_directories(program_);
  fs::copy_file(bin / "zarnclient", fs::path(program_) / "zarnclient");
  // The copy has this name whatever |library| is called, so a benchmark build takes the place of
  // the normal one.
  fs::copy_file(library, fs::path(program_) / "libCorvane.so");
  std::string app_json = kAppJson;
  // The search is case-sensitive and so passes over the key "environment" to the placeholder. The
  // placeholder must stay in kAppJson: replace throws when find returns npos.
  app_json.replace(app_json.find("ENVIRONMENT"), std::strlen("ENVIRONMENT"), environment);
  folder_.WriteFile("program/app.json", app_json);
  const fs::path plugin = fs::path(data_) / "extensions" / kTn / "echo" / "1.0.0";
  fs::create_directories(plugin);
  fs::copy_file(bin / "libEchoExtension.so", plugin / "libEchoExtension.so");
  folder_.WriteFile("data/zarnclient/tarvolesk/extensions/bench/echo/1.0.0/manifest.json",
                    R"({"dll_name":"libEchoExtension.so"})");
  WritePage("helpers.js", kPageHelpers);
}

void BenchClient::WritePage(const std::string& name, const std::string& contents) {
  folder_.WriteFile("data/zarnclient/tarvolesk/localpages/bench/" + name, contents);
}

std::string BenchClient::DownloadPath(const std::string& name) {
  const fs::path path = fs::path(data_) / "download" / kTn / name;
  fs::create_directories(path.parent_path());
  return path.string();
}

int BenchClient::RunUntilClean(const std::string& display, int timeout_ms) {
  // At most two runs, so the call can take twice |timeout_ms|. After a second run Log() and
  // started() belong to that one, while Output() holds both, because client.out is appended to.
  int code = Run(display, timeout_ms);
  if (code != 0) {
    const std::string log = Log();
    // Steps back one newline at a time. In a log of two lines "a" and "b", each with its newline,
    // it goes from 4 to 3, to 1, then to npos, which prints the whole log.
    size_t tail = log.size();
    for (int lines = 0; lines < 12 && tail != std::string::npos && tail > 0; ++lines)
      tail = log.rfind('\n', tail - 1);
    std::fprintf(stderr, "zarnclient ended with %d; one more run\n%s\nlog tail:\n%s\n", code,
                 Output().c_str(), log.substr(tail == std::string::npos ? 0 : tail).c_str());
    code = Run(display, timeout_ms);
  }
  return code;
}

int BenchClient::Run(const std::string& display, int timeout_ms) {
  // The client's named objects (its single-instance lock above all) live in
  // a runtime folder of this run's own: in the user's, a client of another
  // run on the machine would make this one end at once as a second instance.
  const std::string runtime = folder_.Path("run");
  std::error_code error;
  fs::create_directories(runtime, error);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace, error);
  // Without the two removed variables Qt takes the X server named in DISPLAY and not the user's
  // Wayland session or another platform plug-in.
  const std::vector<std::string> environment =
      ChildEnvironment({{"DISPLAY", display},
                        {"LOCALAPPDATA", folder_.Path("data")},
                        {"XDG_RUNTIME_DIR", runtime},
                        {"QTWEBENGINE_DISABLE_SANDBOX", "1"}},
                       {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  fs::remove_all(fs::path(data_) / "logs", error);
  pid_t pid = -1;
  // Taken before the spawn, so that creating the process counts. It is on the system clock because
  // callers subtract it from the log's time stamps.
  started_ = WallClock::now();
  if (Spawn({program_ + "/zarnclient"}, environment, folder_.path(), -1, folder_.Path("client.out"),
            &pid) != 0) {
    return -1;
  }
  return WaitOrKill(pid, timeout_ms);
}

int BenchClient::RunBareView(const std::string& bare_view, const std::string& name,
                             const std::string& display, int timeout_ms, double* loaded_ms) {
  *loaded_ms = -1;
  // Its profile's folders go to a home of its own, kept between its runs
  // as the client's profile is.
  const std::string home = folder_.Path("bare_home");
  fs::create_directories(home);
  const std::vector<std::string> environment =
      ChildEnvironment({{"DISPLAY", display},
                        {"HOME", home},
                        {"XDG_DATA_HOME", home + "/share"},
                        {"XDG_CACHE_HOME", home + "/cache"},
                        {"XDG_CONFIG_HOME", home + "/config"},
                        {"QTWEBENGINE_DISABLE_SANDBOX", "1"}},
                       {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  const std::string output = folder_.Path("bare_view.out");
  std::error_code error;
  fs::remove(output, error);
  const int output_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output_fd < 0)
    return -1;
  const std::string url =
      "file://" + fs::path(data_).string() + "/localpages/" + kTn + "/" + name;
  pid_t pid = -1;
  // Both ends of the interval are on the system clock, since the end is printed by the other
  // process as time since the epoch.
  const auto started = std::chrono::system_clock::now();
  const int spawned = Spawn({bare_view, url}, environment, folder_.path(), output_fd, "", &pid);
  close(output_fd);
  if (spawned != 0)
    return -1;
  const int code = WaitOrKill(pid, timeout_ms);
  int ok = 0;
  long long loaded_us = 0;
  const std::string text = ReadAll(output);
  // Needs a clean exit, both numbers and a first number other than 0. An exit with 0 but no such
  // line gives -1, and |*loaded_ms| stays -1.
  if (code != 0 || std::sscanf(text.c_str(), "loaded %d %lld", &ok, &loaded_us) != 2 || !ok)
    return code != 0 ? code : -1;
  const auto loaded = std::chrono::system_clock::time_point(std::chrono::microseconds(loaded_us));
  *loaded_ms = std::chrono::duration<double, std::milli>(loaded - started).count();
  return 0;
}

std::string BenchClient::Log() const {
  std::string all;
  std::error_code error;
  // A missing folder sets |error| and yields no entries. The order of the files is unspecified, so
  // "first" in Note and LineTime means first in the joined text.
  for (const auto& entry : fs::directory_iterator(fs::path(data_) / "logs" / kTn, error))
    all += ReadAll(entry.path());
  return all;
}

std::string BenchClient::Output() const {
  return folder_.ReadFile("client.out");
}

std::string BenchClient::Note(const std::string& key) const {
  const std::string log = Log();
  // The prefix and the '=' keep keys apart: whole_ms does not match "seen:http_whole_ms=".
  const std::string marker = "seen:" + key + "=";
  const size_t at = log.find(marker);
  if (at == std::string::npos)
    return std::string();
  const size_t start = at + marker.size();
  size_t end = start;
  while (end < log.size() && log[end] != '\n' && log[end] != ',' && log[end] != ' ')
    ++end;
  return log.substr(start, end - start);
}

bool BenchClient::LineTime(const std::string& marker, WallClock::time_point* at) const {
  const std::string log = Log();
  const size_t found = log.find(marker);
  if (found == std::string::npos)
    return false;
  const size_t line = log.rfind('\n', found);
  const size_t start = line == std::string::npos ? 0 : line + 1;
  // "[YYYY-MM-DD HH:MM:SS.mmm]" in local time.
  std::tm parts = {};
  int milliseconds = 0;
  // The fraction is read as a whole number, so it must have three digits: .050 gives 50 ms.
  if (std::sscanf(log.c_str() + start, "[%d-%d-%d %d:%d:%d.%d]", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                  &milliseconds) != 7) {
    return false;
  }
  // struct tm counts years from 1900 and months from 0: 2024-03 becomes 124 and 2. With tm_isdst
  // at -1, mktime works out itself whether daylight saving time applies.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_isdst = -1;
  const time_t seconds = mktime(&parts);
  if (seconds == static_cast<time_t>(-1))
    return false;
  *at = WallClock::from_time_t(seconds) + std::chrono::milliseconds(milliseconds);
  return true;
}

}  // namespace bench
