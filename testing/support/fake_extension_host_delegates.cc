/*
 * Gives a plug-in in-memory versions of its host's services: logging, reports, network requests,
 * media frames, threads and crash recovery. What the plug-in sends is recorded under the object's
 * mutex, and the getters return copies, so a test can look while plug-in threads still run. A
 * network request gets its answer when the test calls Respond or when it is cancelled, and frames
 * are first recorded and then passed to listeners. Clients, listeners, tasks and hooks are picked
 * up under a lock but run after it is released, so they may call back into the same object.
 */
#include "testing/support/fake_extension_host_delegates.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "src/extension/crash_recovery/recovery_record_format.h"
#include "testing/support/recording_callbacks.h"

namespace zarn_testing {

// ---- API ----

int FakeApiDelegate::GetDeviceId(char* buffer, int size) {
  // The copy below writes 33 bytes, so a buffer of 33 is the smallest accepted; 32 gets 0 and
  // stays untouched.
  if (!buffer || size <= 32)
    return 0;
  std::memcpy(buffer, kDeviceId, 33);
  return 1;
}

void FakeApiDelegate::WriteLog(int level, const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null text is recorded as an empty string, since building a std::string from null is
  // undefined. The empty third field means that no logger was named.
  log_lines_.push_back({level, text ? text : "", ""});
}

void FakeApiDelegate::WriteThirdLogDir(const char* folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  third_log_dirs_.push_back(folder ? folder : "");
}

void FakeApiDelegate::SetProxyData(const char* proxy_list, const char* request_parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the latest pair is kept; each call replaces the one before.
  proxy_data_ = {proxy_list ? proxy_list : "", request_parameters ? request_parameters : ""};
}

void FakeApiDelegate::WriteLogTo(int level, const char* text, const char* logger) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_lines_.push_back({level, text ? text : "", logger ? logger : ""});
}

int64_t FakeApiDelegate::GetServerTimeDiff() {
  std::lock_guard<std::mutex> lock(mutex_);
  return server_time_diff_;
}

void FakeApiDelegate::set_server_time_diff(int64_t diff) {
  std::lock_guard<std::mutex> lock(mutex_);
  server_time_diff_ = diff;
}

std::vector<RecordedLogLine> FakeApiDelegate::log_lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_lines_;
}

std::vector<std::string> FakeApiDelegate::third_log_dirs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return third_log_dirs_;
}

std::pair<std::string, std::string> FakeApiDelegate::proxy_data() {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxy_data_;
}

// ---- Report ----

int FakeReportDelegate::Report(const char* logstore, const char* json) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back({logstore ? logstore : "", json ? json : ""});
  return 0;
}

int FakeReportDelegate::AddSendCallback(zarn::extension::SendDoneFunction function) {
  // A null function is refused with 0 and uses up no id.
  if (!function)
    return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  int id = next_callback_id_++;
  callbacks_[id] = function;
  return id;
}

void FakeReportDelegate::RemoveSendCallback(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(id);
}

std::vector<RecordedReport> FakeReportDelegate::reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

size_t FakeReportDelegate::send_callback_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_.size();
}

// ---- Network ----

int FakeNetworkDelegate::StartRequest(const char* url,
                                      int url_length,
                                      const char* options,
                                      int options_length,
                                      const char* body,
                                      int body_length,
                                      RequestClient* client) {
  ExpectExactLength("StartRequest url", url, url_length);
  ExpectExactLength("StartRequest body", body, body_length);
  std::lock_guard<std::mutex> lock(mutex_);
  RecordedRequest request;
  request.id = next_id_++;
  request.url = url ? url : "";
  // The options are taken by their length and need no terminator, whereas |url| and |body| are
  // read up to theirs.
  if (options && options_length > 0)
    request.options.assign(options, static_cast<size_t>(options_length));
  request.body = body ? body : "";
  request.client = client;
  // The map holds its own copy of the texts, but |client| stays the caller's pointer. Nothing is
  // sent to the client from here, so the plug-in has the id before any answer can arrive.
  requests_[request.id] = request;
  return request.id;
}

void FakeNetworkDelegate::CancelRequest(int id) {
  RequestClient* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(id);
    if (it == requests_.end())
      return;
    it->second.cancelled = true;
    // A released request is still marked as cancelled, but its client is left alone, because after
    // the release the pointer may no longer be valid.
    if (!it->second.released)
      client = it->second.client;
  }
  // A cancelled transfer still ends with a completion, with a network error.
  if (client)
    client->OnComplete(-3, "{}", 2);
}

void FakeNetworkDelegate::ReleaseRequest(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(id);
  // The record stays in the map, so requests() still lists it; the flag is what stops Respond and
  // CancelRequest from reaching the client.
  if (it != requests_.end())
    it->second.released = true;
}

std::vector<RecordedRequest> FakeNetworkDelegate::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> out;
  for (auto& entry : requests_)
    out.push_back(entry.second);
  return out;
}

// False means only that the id is unknown; a released request or one without a client gives true
// with no calls made. Otherwise the client sees data, progress and completion in that order, on
// the calling thread. Status 404 with body "no" gives OnData with 2 bytes, OnProgress(2, 2) and a
// completion whose headers hold ":status" : "404".
bool FakeNetworkDelegate::Respond(int id, int status, const std::string& body) {
  RequestClient* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(id);
    if (it == requests_.end())
      return false;
    if (it->second.released)
      return true;
    client = it->second.client;
  }
  if (!client)
    return true;
  // An empty body skips OnData but still reports progress of 0 out of 0 before the completion.
  if (!body.empty())
    client->OnData(body.data(), static_cast<int>(body.size()));
  client->OnProgress(static_cast<int64_t>(body.size()), static_cast<int64_t>(body.size()));
  std::string headers = "{\n   \":status\" : \"" + std::to_string(status) + "\"\n}";
  client->OnComplete(0, headers.c_str(), static_cast<int>(headers.size()));
  return true;
}

// ---- Media ----

int FakeMediaDelegate::RegisterProvider(const char* provider,
                                        int length,
                                        zarn::extension::IExtension*) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The length is recorded as given, even when zero or negative, while the name is then left
  // empty.
  providers_.push_back({provider && length > 0 ? std::string(provider, length) : "", length});
  return 0;
}

int FakeMediaDelegate::OnIncomingCapturedRGBAData(const char* provider,
                                                  int provider_length,
                                                  const char* path,
                                                  int path_length,
                                                  const uint8_t* data,
                                                  int size,
                                                  int width,
                                                  int height,
                                                  float frame_rate,
                                                  int v10,
                                                  int v11,
                                                  int v12,
                                                  int v13,
                                                  int v14,
                                                  const void*) {
  if (!provider || !path || !data)
    return -1;
  RecordedFrame frame;
  frame.provider = provider;
  frame.path = path;
  frame.width = width;
  frame.height = height;
  frame.frame_rate = frame_rate;
  // A frame with no bytes is still recorded and counted, with an empty |rgba|.
  if (size > 0)
    frame.rgba.assign(data, data + size);
  // Recorded before the listeners run, so a listener or a thread waiting in WaitForFrames can
  // already find this frame.
  Keep(std::move(frame));
  std::vector<IExtensionMediaListener*> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Working on a copy lets a listener add or remove listeners during its call. One removed
    // meanwhile is still called in this round, so it has to outlive the round.
    listeners = listeners_;
  }
  for (auto* listener : listeners) {
    listener->OnIncomingCapturedRGBAData(provider, provider_length, path, path_length, data, size,
                                         width, height, frame_rate, v10, v11, v12, v13, v14);
  }
  return 0;
}

namespace {

// |rows| rows of |row_bytes| each from a plane with |stride|; empty when the
// stride cannot hold a row.
std::vector<uint8_t> CopyPlane(const uint8_t* plane, int stride, int row_bytes, int rows) {
  std::vector<uint8_t> copy;
  // |row_bytes| is positive by the time the stride is compared, so this also turns away a zero or
  // negative stride.
  if (row_bytes <= 0 || rows <= 0 || stride < row_bytes)
    return copy;
  copy.resize(static_cast<size_t>(row_bytes) * rows);
  for (int row = 0; row < rows; ++row) {
    // Drops the padding at the end of each row. With a stride of 8 and 6 bytes per row, row 2 is
    // read from offset 16 and written at offset 12.
    std::memcpy(&copy[static_cast<size_t>(row) * row_bytes],
                plane + static_cast<size_t>(row) * stride, row_bytes);
  }
  return copy;
}

}  // namespace

int FakeMediaDelegate::OnIncomingCapturedI420Data(const char* provider,
                                                  int provider_length,
                                                  const char* path,
                                                  int path_length,
                                                  const uint8_t* y,
                                                  const uint8_t* u,
                                                  const uint8_t* v,
                                                  int y_stride,
                                                  int u_stride,
                                                  int v_stride,
                                                  int width,
                                                  int height,
                                                  float frame_rate,
                                                  int rotation,
                                                  int64_t reserved1,
                                                  int reserved2,
                                                  const char* extension_name) {
  if (!provider || !path || !y || !u || !v)
    return -1;
  RecordedFrame frame;
  frame.i420 = true;
  frame.provider = provider;
  frame.path = path;
  frame.width = width;
  frame.height = height;
  frame.frame_rate = frame_rate;
  frame.rotation = rotation;
  frame.reserved1 = reserved1;
  frame.reserved2 = reserved2;
  frame.extension_name = extension_name ? extension_name : "";
  // These are the strides of the caller's planes; the copies kept below are packed, so index them
  // by row width and not by these.
  frame.y_stride = y_stride;
  frame.u_stride = u_stride;
  frame.v_stride = v_stride;
  // I420 has one chroma sample for each 2 x 2 block of pixels, rounded up so that an odd edge
  // keeps its colour: 5 x 3 pixels have chroma planes of 3 x 2.
  const int chroma_width = (width + 1) / 2;
  const int chroma_rows = (height + 1) / 2;
  frame.y = CopyPlane(y, y_stride, width, height);
  frame.u = CopyPlane(u, u_stride, chroma_width, chroma_rows);
  frame.v = CopyPlane(v, v_stride, chroma_width, chroma_rows);
  Keep(std::move(frame));
  std::vector<IExtensionMediaListener*> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners = listeners_;
  }
  // Listeners receive the caller's planes with their original strides, not the packed copies.
  // |extension_name| is only recorded, as the listener call has no place for it.
  for (auto* listener : listeners) {
    listener->OnIncomingCapturedI420Data(provider, provider_length, path, path_length, y, u, v,
                                         y_stride, u_stride, v_stride, width, height, frame_rate,
                                         rotation, reserved1, reserved2);
  }
  return 0;
}

void FakeMediaDelegate::Keep(RecordedFrame frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sequence number is given under the lock, so it reflects the order of arrival over all
    // paths. The counters and the deque are looked up by frame.path first, because the move below
    // empties the frame.
    frame.sequence = ++total_count_;
    ++counts_[frame.path];
    auto& kept = kept_[frame.path];
    kept.push_back(std::move(frame));
    // Drops the oldest frames of this path only; the counters keep their value. With a limit of 2,
    // a third frame pushes out the first while frame_count stays at 3.
    while (kept.size() > frames_kept_per_path_)
      kept.pop_front();
  }
  frame_arrived_.notify_all();
}

void FakeMediaDelegate::OnError(int v1, int v2, int v3, int v4) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back({v1, v2, v3, v4});
}

int FakeMediaDelegate::AddListener(IExtensionMediaListener* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null and a listener that is already present both give 0, so a listener is called once per
  // frame however often it is added.
  if (!listener || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
    return 0;
  listeners_.push_back(listener);
  return 1;
}

int FakeMediaDelegate::RemoveListener(IExtensionMediaListener* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end())
    return 0;
  listeners_.erase(it);
  return 1;
}

void FakeMediaDelegate::set_frames_kept_per_path(size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At least one frame stays, so the newest frame of a path can always be read. A lower limit
  // takes effect on a path when its next frame arrives.
  frames_kept_per_path_ = std::max<size_t>(count, 1);
}

std::vector<RecordedFrame> FakeMediaDelegate::frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedFrame> all;
  for (const auto& entry : kept_)
    all.insert(all.end(), entry.second.begin(), entry.second.end());
  // The frames were gathered path by path; sorting by sequence puts them back in order of arrival.
  std::sort(all.begin(), all.end(), [](const RecordedFrame& a, const RecordedFrame& b) {
    return a.sequence < b.sequence;
  });
  return all;
}

std::vector<RecordedFrame> FakeMediaDelegate::frames(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = kept_.find(path);
  if (it == kept_.end())
    return {};
  return {it->second.begin(), it->second.end()};
}

uint64_t FakeMediaDelegate::frame_count(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

uint64_t FakeMediaDelegate::frame_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_count_;
}

// Counts frames since the start, including ones that have arrived before the call or been dropped
// since, so a test cannot miss a frame by waiting late. False means that |bound| ran out. A path
// gets its counter with its first frame, so even a |count| of 0 waits for one.
bool FakeMediaDelegate::WaitForFrames(const std::string& path,
                                      uint64_t count,
                                      std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return frame_arrived_.wait_for(lock, bound, [&] {
    auto it = counts_.find(path);
    return it != counts_.end() && it->second >= count;
  });
}

std::vector<RecordedProvider> FakeMediaDelegate::providers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return providers_;
}

std::vector<std::vector<int>> FakeMediaDelegate::errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

// ---- Threads ----

struct FakeThreadDelegate::Worker {
  // Guards the queue, both counters and |stopping|. It is separate from the delegate's |mutex_|,
  // so a busy worker does not hold up calls for other threads.
  std::mutex mutex;
  // Signals new tasks, finished tasks and the stop alike. The worker and the WaitForIdle callers
  // share it, so it is always notified with notify_all; waking just one could wake the wrong one.
  std::condition_variable changed;
  std::deque<zarn::extension::IExtensionTask*> tasks;
  // Both counters only grow, and tasks run in the order posted, so |finished| reaching an earlier
  // value of |posted| means that all tasks up to that point are done.
  uint64_t posted = 0;
  uint64_t finished = 0;
  bool stopping = false;
  std::thread thread;

  void Loop(int id) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !tasks.empty(); });
      // Checked ahead of the queue, so tasks still waiting when the stop arrives are not run.
      if (stopping)
        return;
      auto* task = tasks.front();
      tasks.pop_front();
      // The task runs unlocked, so it can post to its own thread or destroy it, and others can
      // post meanwhile. The task is already off the queue, so a stop no longer affects it. It is
      // not deleted here.
      lock.unlock();
      task->Run(id);
      lock.lock();
      ++finished;
      changed.notify_all();
    }
  }
};

FakeThreadDelegate::~FakeThreadDelegate() {
  // The ids are collected first because DestroyThread takes |mutex_| itself and erases from
  // |workers_|, which would deadlock or break a loop over the map.
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : workers_)
      ids.push_back(entry.first);
  }
  for (int id : ids)
    DestroyThread(id);
}

int FakeThreadDelegate::CreateThread() {
  auto worker = std::make_shared<Worker>();
  std::lock_guard<std::mutex> lock(mutex_);
  int id = next_id_++;
  // The thread holds its own reference to the Worker, so the mutex and queue it uses outlive the
  // removal from |workers_|, also when it is detached. The lock is held until the map has the
  // entry, so others can reach worker->thread only after it has been assigned.
  worker->thread = std::thread([worker, id] { worker->Loop(id); });
  workers_[id] = worker;
  return id;
}

// Returns a shared pointer so that the Worker stays alive for the caller even if another thread
// destroys it right after the lookup. An unknown or destroyed id gives null.
std::shared_ptr<FakeThreadDelegate::Worker> FakeThreadDelegate::Find(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = workers_.find(id);
  return it == workers_.end() ? nullptr : it->second;
}

void FakeThreadDelegate::PostTask(int id, zarn::extension::IExtensionTask* task) {
  auto worker = Find(id);
  if (!worker || !task)
    return;
  std::lock_guard<std::mutex> lock(worker->mutex);
  // A caller may have found the worker just before DestroyThread removed it. Such a task is
  // dropped without a word, like one for an unknown id.
  if (worker->stopping)
    return;
  worker->tasks.push_back(task);
  ++worker->posted;
  worker->changed.notify_all();
}

void FakeThreadDelegate::WaitForIdle(int id) {
  auto worker = Find(id);
  // A task waiting for its own thread would wait for itself to finish, so this call returns at
  // once there.
  if (!worker || worker->thread.get_id() == std::this_thread::get_id())
    return;
  std::unique_lock<std::mutex> lock(worker->mutex);
  // Fixed on entry, so tasks posted later do not prolong the wait. With 5 posted and 3 finished it
  // waits for 5, even if a sixth comes in meanwhile. A stop also ends the wait, as the dropped
  // tasks will not be counted.
  uint64_t target = worker->posted;
  worker->changed.wait(lock, [&] { return worker->stopping || worker->finished >= target; });
}

void FakeThreadDelegate::DestroyThread(int id) {
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = workers_.find(id);
    if (it == workers_.end())
      return;
    worker = it->second;
    // Taking the entry out under the lock leaves one caller to end the thread; a second call for
    // the same id finds nothing and returns without waiting.
    workers_.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->stopping = true;
    // Waiting tasks are dropped, but one that is running completes, and the join below waits for
    // it.
    worker->tasks.clear();
    worker->changed.notify_all();
  }
  // A thread cannot join itself, so a task that destroys its own thread detaches it; the loop then
  // ends once that task returns.
  if (worker->thread.get_id() == std::this_thread::get_id())
    worker->thread.detach();
  else
    worker->thread.join();
}

size_t FakeThreadDelegate::live_thread_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_.size();
}

// ---- Crash recovery ----

void FakeRecoveryStore::BeforeChange() {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied and not taken, so it runs before every later change too. It runs unlocked and may
    // read the store, but a change it makes to the same store would run it again.
    action = before_each_change_;
  }
  if (action)
    action();
}

void FakeRecoveryStore::RunBeforeEachChange(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  before_each_change_ = std::move(action);
}

bool FakeRecoveryStore::Save(const char* key, int key_length, const char* data, int data_length) {
  // Runs before the arguments are checked, so the action also sees calls that are then refused.
  BeforeChange();
  if (!key || key_length < 0 || !data || data_length < 0)
    return false;
  std::string key_text(key, static_cast<size_t>(key_length));
  std::string data_text(data, static_cast<size_t>(data_length));
  if (!extension_recovery::CanFrameRecord(key_text, data_text))
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the key is moved away on the next line. Save appends without looking for an
  // earlier row, so saving one key twice leaves two rows and a count of 2; Replace is the call
  // that keeps a single row.
  ++writes_[key_text];
  rows_.emplace_back(std::move(key_text), std::move(data_text));
  return true;
}

bool FakeRecoveryStore::Remove(const char* key, int key_length) {
  BeforeChange();
  if (!key || key_length < 0)
    return false;
  std::string wanted(key, static_cast<size_t>(key_length));
  std::lock_guard<std::mutex> lock(mutex_);
  // Removes every row with the key, as repeated saves can leave several. A key without rows still
  // gives true, and the write counts stay as they are.
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                             [&](const auto& row) { return row.first == wanted; }),
              rows_.end());
  return true;
}

bool FakeRecoveryStore::LoadAll(char** records, int* length) {
  if (!records || !length)
    return false;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The rows are framed under the lock, so the result is one consistent state. Loading changes
    // nothing and therefore does not run the action set for changes.
    text = extension_recovery::FrameRecords(rows_);
  }
  *records = extension_recovery::CopyRecordBuffer(text);
  *length = static_cast<int>(text.size());
  return true;
}

bool FakeRecoveryStore::Clear() {
  BeforeChange();
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the rows go; writes() still reports what was written before.
  rows_.clear();
  return true;
}

bool FakeRecoveryStore::ClearAgain() {
  return Clear();
}

bool FakeRecoveryStore::Replace(const char* key,
                                int key_length,
                                const char* data,
                                int data_length) {
  BeforeChange();
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap takes the action and leaves an empty one behind, so it runs once. That one time is
    // used up even if the arguments are refused further down.
    action.swap(inside_next_replace_);
  }
  if (action)
    action();
  if (!key || key_length < 0 || !data || data_length < 0)
    return false;
  std::string key_text(key, static_cast<size_t>(key_length));
  std::string data_text(data, static_cast<size_t>(data_length));
  if (!extension_recovery::CanFrameRecord(key_text, data_text))
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing and appending happen under one lock, so a reader sees the old row or the new one but
  // never neither. The row moves to the end: replacing a in the rows a, b leaves b, a.
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                             [&](const auto& row) { return row.first == key_text; }),
              rows_.end());
  ++writes_[key_text];
  rows_.emplace_back(std::move(key_text), std::move(data_text));
  return true;
}

void FakeRecoveryStore::RunInsideNextReplace(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  inside_next_replace_ = std::move(action);
}

size_t FakeRecoveryStore::writes(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = writes_.find(key);
  return it == writes_.end() ? 0 : it->second;
}

std::vector<std::pair<std::string, std::string>> FakeRecoveryStore::rows() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_;
}

void FakeCrashRecoveryDelegate::Init(const std::string&) {}

void FakeCrashRecoveryDelegate::RegisterHeartBeat(zarn::extension::IExtensionHeartBeat* heartbeat,
                                                  const char* name,
                                                  int length) {
  // Names of 1 to 127 bytes are accepted and others are ignored. Registering a name again replaces
  // its earlier heartbeat.
  if (!name || length <= 0 || length > 127)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  heartbeats_[std::string(name, static_cast<size_t>(length))] = heartbeat;
}

zarn::extension::ICrashRecorveryDataPersistentStore* FakeCrashRecoveryDelegate::GetPersistentStore(
    const std::string& name) {
  return store(name);
}

zarn::extension::ICrashRecorveryDataPersistentStore* FakeCrashRecoveryDelegate::GetPersistentStore(
    const char* name,
    int length) {
  // A length of 0 is accepted here and names the store with the empty name.
  if (!name || length < 0)
    return nullptr;
  return store(std::string(name, static_cast<size_t>(length)));
}

FakeRecoveryStore* FakeCrashRecoveryDelegate::store(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A store is created the first time its name is asked for, by the plug-in or by the test, and
  // both then share it. It sits behind a unique_ptr, so the pointer returned stays valid while
  // more stores are added.
  auto& slot = stores_[name];
  if (!slot)
    slot = std::make_unique<FakeRecoveryStore>();
  return slot.get();
}

void FakeCrashRecoveryDelegate::HeartBeat(const std::string& name,
                                          zarn::extension::IExtensionHeartBeatCallback* callback) {
  zarn::extension::IExtensionHeartBeat* heartbeat = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = heartbeats_.find(name);
    if (it != heartbeats_.end())
      heartbeat = it->second;
  }
  // Called after the lock is released, so the heartbeat can use this delegate. An unknown name
  // does nothing.
  if (heartbeat)
    heartbeat->HeartBeat(callback);
}

void FakeCrashRecoveryDelegate::StartRecovery(const std::string& name) {
  zarn::extension::IExtensionHeartBeat* heartbeat = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = heartbeats_.find(name);
    if (it != heartbeats_.end())
      heartbeat = it->second;
  }
  // Without a registered heartbeat there is nobody to hand the records to, and the call ends
  // before store() would create an empty store for the name.
  if (!heartbeat)
    return;
  char* records = nullptr;
  int length = 0;
  // The records come from the store that bears the heartbeat's own name. store() takes |mutex_|
  // itself, so it has to be called after the block above has released it.
  store(name)->LoadAll(&records, &length);
  heartbeat->InitCrashRecovery(true, records, length);
}

void FakeCrashRecoveryDelegate::NotifyInitFinish(const char* name, int length) {
  if (!name || length < 0)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Appended on each call, so a name announced twice appears twice, in the order of the calls.
  init_finished_.emplace_back(name, static_cast<size_t>(length));
}

std::vector<std::string> FakeCrashRecoveryDelegate::registered_heartbeats() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (auto& entry : heartbeats_)
    names.push_back(entry.first);
  return names;
}

std::vector<std::string> FakeCrashRecoveryDelegate::init_finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_finished_;
}

}  // namespace zarn_testing
