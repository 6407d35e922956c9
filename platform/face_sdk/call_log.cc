/*
 * Holds a process-wide list of recorded calls and a table of failure codes by call name, all
 * behind one mutex. Calls look up their code with InjectedFailure and report through RecordCall,
 * while tests set failures and read the list.
 */
#include "platform/face_sdk/call_log.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace face_sdk {
namespace {

struct LogState {
  std::mutex mutex;
  std::vector<CallRecord> calls;
  std::map<std::string, int> failures;
  bool sse_only = false;
};

LogState& State() {
  static LogState* state = new LogState;  // outlives every thread that calls in
  return *state;
}

}  // namespace

std::vector<CallRecord> GetCallLog() {
  // The list is copied under the lock, so the caller can walk it while other threads record.
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().calls;
}

void ClearCallLog() {
  std::lock_guard<std::mutex> lock(State().mutex);
  // Injected failures survive this; ClearFailures removes them.
  State().calls.clear();
  State().sse_only = false;
}

void SetFailure(const std::string& name, int code) {
  std::lock_guard<std::mutex> lock(State().mutex);
  if (code == 0)
    State().failures.erase(name);
  else
    State().failures[name] = code;
}

void ClearFailures() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().failures.clear();
}

bool IsSseOnly() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().sse_only;
}

int InjectedFailure(const std::string& name) {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto it = State().failures.find(name);
  return it == State().failures.end() ? 0 : it->second;
}

void RecordCall(CallRecord record) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // Only a successful call counts, and the latest one decides: a later call with 0 turns the flag
  // off.
  if (record.name == "st_mobile_set_sse_only" && record.result == 0 && !record.numbers.empty())
    State().sse_only = record.numbers[0] != 0;
  State().calls.push_back(std::move(record));
}

}  // namespace face_sdk
}  // namespace platform
