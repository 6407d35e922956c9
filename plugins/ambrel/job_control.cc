/*
 * Runs the engine's jobs on threads and turns the progress of the busy job into answers for its
 * callback. BeginBusyJob claims the single slot with an atomic exchange, the job's transfers then
 * report through OnProgress and poll IsCancelled, and EndBusyJob frees the slot. A stop and a
 * cancel both show up in IsCancelled, but the stop flag stays up until Resume while the cancel
 * flag goes with its job.
 */
#include "plugins/ambrel/job_control.h"

#include <algorithm>
#include <utility>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

JobControl::JobControl(platform::base::Sleeper* sleeper) : sleeper_(sleeper) {}

JobControl::~JobControl() {
  Stop();
}

bool JobControl::StartJob(std::function<void()> job) {
  return threads_.Start(std::move(job), &stopping_);
}

void JobControl::Stop() {
  stopping_ = true;
  threads_.JoinAll();
}

void JobControl::Resume() {
  stopping_ = false;
}

bool JobControl::BeginBusyJob(Callback* callback, uint32_t number, uint32_t count) {
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true))
    return false;
  set_package_state(number, count);
  set_progress_callback(callback);
  return true;
}

void JobControl::EndBusyJob() {
  set_progress_callback(nullptr);
  package_number_ = 0;
  package_count_ = 0;
  // set_progress_callback above locks this same non-recursive mutex, so taking the lock any
  // earlier would deadlock.
  std::lock_guard<std::mutex> lock(state_mutex_);
  cancel_ = false;
  busy_ = false;
}

bool JobControl::CancelBusyJob() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!busy_.load())
    return false;
  cancel_ = true;
  return true;
}

void JobControl::set_package_state(uint32_t number, uint32_t count) {
  package_count_ = count;
  package_number_ = number;
}

void JobControl::set_progress_callback(Callback* callback) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  progress_callback_ = callback;
}

void JobControl::Wait(int64_t ms) {
  sleeper_->Sleep(ms, [this] { return IsCancelled(); });
}

void JobControl::OnProgress(int percent) {
  uint32_t k = package_number_.load();
  uint32_t n = package_count_.load();
  uint32_t p = percent < 0 ? 0 : static_cast<uint32_t>(percent);
  // The last package's 100 passes unscaled because the integer divisions lose a point: k = n = 3
  // would give 66 + 33 = 99.
  if (k != 0 && !(k == n && p == 100)) {
    uint32_t divisor = std::max<uint32_t>(n, 1);
    p = (k * 100 - 100) / divisor + p / divisor;
  }
  if (p > 100)
    p = 100;
  Callback* callback;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    callback = progress_callback_;
  }
  if (!callback)
    return;
  Json::Value answer(Json::objectValue);
  answer["ret"] = static_cast<int>(p);
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

bool JobControl::IsCancelled() {
  return cancel_.load() || stopping_.load();
}

}  // namespace ems
