// The test side of extension_stdin_client: starts it with pipes to its stdin
// and from its stdout, sends command lines and waits, with a bound, for the
// JSON lines it prints.
#ifndef TESTING_STDIN_CLIENT_STDIN_CLIENT_PROCESS_H_
#define TESTING_STDIN_CLIENT_STDIN_CLIENT_PROCESS_H_

#include <json/json.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn_testing {

constexpr int kStdinClientWaitMs = 20000;

class StdinClientProcess {
 public:
  StdinClientProcess() = default;
  // Closes stdin, kills a client that is still running and reaps it.
  ~StdinClientProcess();
  StdinClientProcess(const StdinClientProcess&) = delete;
  StdinClientProcess& operator=(const StdinClientProcess&) = delete;

  // Starts |program| with |arguments| and the inherited environment, where
  // each "NAME=value" of |environment| replaces the inherited NAME. True once
  // the client has printed its "ready" line.
  bool Start(const std::string& program,
             const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {});

  // Sends one command line and answers its command number.
  int Send(const std::string& line);
  // The answers of |call| once there are |count| of them (or at the time-out).
  std::vector<Json::Value> Answers(int call, size_t count, int timeout_ms = kStdinClientWaitMs);
  Json::Value Answer(int call);
  // Sends a page call and waits for its first answer.
  Json::Value Call(const std::string& method, const std::string& params);
  // Waits until the client has acknowledged |call|, which it does once the
  // command has returned.
  bool Acknowledged(int call);
  // Sends a command and answers the result of its acknowledgement; -1000
  // when none came in time.
  int Command(const std::string& line);
  // The first line that |match| accepts, waiting for it; null at the time-out
  // or once the client has closed its output without printing one.
  Json::Value WaitFor(const std::function<bool(const Json::Value&)>& match,
                      int timeout_ms = kStdinClientWaitMs);
  // Every line printed so far.
  std::vector<Json::Value> Lines();

  // Sends "quit" and waits for the end; the exit code, or -1.
  int Quit();
  // Waits for the process to end without being asked; true when it has.
  bool WaitForExit(int timeout_ms);
  pid_t pid() const { return pid_; }

 private:
  void Read();

  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int calls_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json::Value> lines_;
  bool output_ended_ = false;
};

}  // namespace zarn_testing

#endif  // TESTING_STDIN_CLIENT_STDIN_CLIENT_PROCESS_H_
