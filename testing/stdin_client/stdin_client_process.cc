/*
 * Runs the client as a child process and turns its output into JSON lines a test can wait for.
 * Start wires two pipes and launches a thread that appends each parsed line to lines_ under mutex_
 * and signals changed_; the waiting methods scan that same list. Lines are never removed, so a
 * wait also finds what was printed before it began.
 */
#include "testing/stdin_client/stdin_client_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>

#include "platform/base/json.h"
#include "platform/os/process_control.h"

extern char** environ;

namespace zarn_testing {

namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

// The order matters: the reader blocks until the child's end of the pipe closes, so the child is
// killed before the join, and output_ is closed only once the thread has stopped reading it.
StdinClientProcess::~StdinClientProcess() {
  if (input_ >= 0)
    close(input_);
  if (pid_ > 0) {
    platform::os::KillProcess(pid_);
    platform::os::WaitForProcessExit(pid_, 5000, nullptr);
  }
  if (reader_.joinable())
    reader_.join();
  if (output_ >= 0)
    close(output_);
}

bool StdinClientProcess::Start(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0)
    return false;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const std::string& own : environment)
      replaced = replaced || NameOf(own) == NameOf(text);
    if (!replaced)
      entries.push_back(text);
  }
  entries.insert(entries.end(), environment.begin(), environment.end());
  // These pointers refer into entries, which must therefore stay unchanged until the spawn has
  // returned.
  std::vector<char*> envp;
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends; if it kept the write end of the output pipe, the reader
  // would never see end of file.
  close(to_child[0]);
  close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
  if (error != 0) {
    pid_ = 0;
    return false;
  }
  reader_ = std::thread([this] { Read(); });
  return WaitFor([](const Json::Value& line) { return line.isMember("ready"); }).isObject();
}

// The client also counts input lines from 1, so the numbers agree only while |line| holds no
// newline. A failed or short write returns -1 and uses up no number.
int StdinClientProcess::Send(const std::string& line) {
  std::string text = line + "\n";
  if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return -1;
  return ++calls_;
}

std::vector<Json::Value> StdinClientProcess::Answers(int call, size_t count, int timeout_ms) {
  std::vector<Json::Value> found;
  // Runs with mutex_ held at each check, the last one at the time-out, so found is rebuilt from
  // scratch and then holds whatever answers did arrive.
  auto collect = [&] {
    found.clear();
    for (const Json::Value& line : lines_) {
      if (line["call"].asInt() == call && line.isMember("success"))
        found.push_back(line);
    }
    return found.size() >= count;
  };
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), collect);
  return found;
}

Json::Value StdinClientProcess::Answer(int call) {
  std::vector<Json::Value> answers = Answers(call, 1);
  return answers.empty() ? Json::Value() : answers[0];
}

Json::Value StdinClientProcess::Call(const std::string& method, const std::string& params) {
  return Answer(Send(method + " " + params));
}

bool StdinClientProcess::Acknowledged(int call) {
  return WaitFor([call](const Json::Value& line) { return line["ack"].asInt() == call; })
      .isObject();
}

int StdinClientProcess::Command(const std::string& line) {
  const int call = Send(line);
  Json::Value ack =
      WaitFor([call](const Json::Value& found) { return found["ack"].asInt() == call; });
  // A result of -1 is a real one, such as a page call with no plug-in loaded, so a missing
  // acknowledgement needs a different value.
  return ack.isObject() ? ack["result"].asInt() : -1000;
}

// |match| runs with mutex_ held, so it must not call Lines or a waiting method of this object. The
// deadline is fixed once, so unrelated lines do not prolong the wait.
Json::Value StdinClientProcess::WaitFor(const std::function<bool(const Json::Value&)>& match,
                                        int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    for (const Json::Value& line : lines_) {
      if (match(line))
        return line;
    }
    // A client that closed its output prints nothing more.
    if (output_ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout)
      return Json::Value();
  }
}

std::vector<Json::Value> StdinClientProcess::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int StdinClientProcess::Quit() {
  Send("quit");
  int code = -1;
  // Clearing pid_ after the reap keeps the destructor from killing a process number that may since
  // be reused.
  if (platform::os::WaitForProcessExit(pid_, kStdinClientWaitMs, &code) == 0)
    pid_ = 0;
  return code;
}

bool StdinClientProcess::WaitForExit(int timeout_ms) {
  if (platform::os::WaitForProcessExit(pid_, timeout_ms, nullptr) != 0)
    return false;
  pid_ = 0;
  return true;
}

void StdinClientProcess::Read() {
  std::string pending;
  char buffer[4096];
  ssize_t got;
  while ((got = read(output_, buffer, sizeof(buffer))) > 0) {
    // A read can end in the middle of a line: after {"ack":1}, a newline and {"ev, one line is
    // stored and {"ev stays in pending for the next read.
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      Json::Value line;
      platform::base::ParseJsonObject(pending.substr(0, end), &line);
      pending.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  output_ended_ = true;
  changed_.notify_all();
}

}  // namespace zarn_testing
