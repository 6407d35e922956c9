// Answers of the tasks whose answers hold lists of structs, through each
// task's own finishing routine, with the callbacks counted on the delivery
// thread.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IMCore/PMSDKCallBack.h"
#include "JWTaskCallBack.h"
#include "ZariWrapper.h"
#include "longlink/auto_buffer.h"
#include "longlink/kit_log.h"
#include "longlink/stn.h"
#include "task/GetLiveStatisticsTask.h"
#include "task/GetRoomBatchHistoryBinMessageTask.h"
#include "task/GetRoomMuteStatusTask.h"
#include "task/SetBatchRoomDataTask.h"
#include "task/TraceWaiterHandler.h"
#include "wire_fuzz_targets.h"

namespace jw_chat {
namespace fuzz {

namespace {

// Counts the four answers. A kick-out notice is the harness's gate: the
// delivery thread waits inside it until the harness opens it, so that items
// posted meanwhile stay queued and each input's callbacks can be counted in
// the queue right after it ran. Handing every input over to the delivery
// thread and waiting for it cost more than half of each input's time on a
// busy machine; the queue is let through in batches instead, and each batch
// must have reached the four answer methods exactly as often as items were
// counted.
class CountingCallBack : public PMSDKCallBack {
 public:
  void OnSetRoomsDataResp(const JWSetRoomsDataResp&) override { Count(); }
  void OnGetRoomMuteStatusResp(const JWGetRoomMuteStatusResp&) override { Count(); }
  void OnGetLiveStatisticsResp(const JWGetLiveStatisticsResp&) override { Count(); }
  void OnGetRoomBatchHistoryBinaryMsgResp(const JWGetRoomBatchHistoryBinaryMsgResp&) override {
    Count();
  }
  void OnKickoutNotice(const JWKickoutNotice&) override {
    std::unique_lock<std::mutex> guard(lock_);
    ++parked_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return opened_ >= parked_; });
  }

  // Parks the delivery thread in a new gate (opening the one it waits in,
  // if any) once everything queued before it has been delivered; answers
  // the answers delivered since the last call.
  int Park(JWTaskCallBack& delivery) {
    std::unique_lock<std::mutex> guard(lock_);
    const int want = parked_ + 1;
    guard.unlock();
    delivery.PostTask(std::make_shared<Gate>());
    guard.lock();
    // Only the gate it waited in before this call: by now the thread may sit
    // in the new one already, which must hold it.
    opened_ = want - 1;
    changed_.notify_all();
    changed_.wait(guard, [&] { return parked_ >= want; });
    const int answers = answers_;
    answers_ = 0;
    return answers;
  }

 private:
  class Gate : public JWTaskRespBase {
   public:
    void OnCallback(JWCallBack& callBack) override { callBack.OnKickoutNotice({}); }
  };
  void Count() {
    std::lock_guard<std::mutex> guard(lock_);
    ++answers_;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  int answers_ = 0;
  int parked_ = 0;
  int opened_ = 0;
};

// Inputs per batch: their items stay far below the queue's bound, and a
// batch ends long before a pending trace could reach its time limit.
constexpr int kBatch = 64;

// Requests still waiting for notices under their trace id. Each ends in one
// callback when its collector is released.
size_t PendingTraces() {
  return GetLiveStatisticsHandler::GetInstance()->PendingCount() +
         TraceWaiterHandler::GetInstance()->PendingCount();
}

struct Harness {
  Harness() {
    SilenceKitLog();
    counter.Park(*delivery);
  }
  CountingCallBack counter;
  std::shared_ptr<JWTaskCallBack> delivery = std::make_shared<JWTaskCallBack>(&counter);
  int queued = 0;
};

template <typename Task>
void Answer(Task& task, const uint8_t* data, size_t size) {
  base_chat::AutoBuffer in;
  in.Append(data, size);
  base_chat::AutoBuffer extend;
  int32_t errorCode = 0;
  task.Buf2Resp(1, nullptr, in, extend, errorCode, 0);
  // The kit ends every task after its answer; that end delivers nothing more.
  task.OnTaskEnd(1, nullptr, base_chat::stn::kEctLocal, base_chat::stn::kErrTaskTimeout);
}

Harness* TheHarness() {
  static Harness* harness = new Harness();
  return harness;
}

}  // namespace

void CheckQueuedTaskAnswers() {
  Harness* harness = TheHarness();
  // Releasing the collectors ends every pending trace with one callback.
  GetLiveStatisticsHandler::ReleaseInstance();
  TraceWaiterHandler::ReleaseInstance();
  const int answers = harness->counter.Park(*harness->delivery);
  if (answers != harness->queued) {
    std::fprintf(stderr, "task answers: %d callbacks for %d queued\n", answers, harness->queued);
    std::abort();
  }
  harness->queued = 0;
}

int FuzzTaskAnswer(const uint8_t* data, size_t size) {
  Harness* harness = TheHarness();
  if (size == 0)
    return 0;
  // Every input, since other targets of the same process share the engine.
  ZariWrapper::GetInstance()->SetCallBack(harness->delivery);
  // A request ends in a callback at once, or registers a trace that ends in one
  // when the batch releases the collectors (each start and join of a
  // collector's thread cost more than the answer itself).
  const size_t queued_before = harness->delivery->QueuedCount();
  const size_t pending_before = PendingTraces();
  const std::vector<std::string> rooms = {"A", "B"};
  switch (data[0] % 4) {
    case 0: {
      SetBatchRoomDataTask task(rooms, {{"k", JWRoomData()}}, rooms);
      Answer(task, data + 1, size - 1);
      break;
    }
    case 1: {
      GetRoomMuteStatusTask task(rooms);
      Answer(task, data + 1, size - 1);
      break;
    }
    case 2: {
      GetLiveStatisticsTask task("live", {{"p", "q"}});
      Answer(task, data + 1, size - 1);
      break;
    }
    default: {
      JWBatchRoomHistoryBinaryMsgInfo room;
      room.roomId = "A";
      GetRoomBatchHistoryBinMessageTask task({room});
      Answer(task, data + 1, size - 1);
      break;
    }
  }
  // Exactly one callback for the request, waiting behind the gate or under
  // its trace.
  const size_t queued_after = harness->delivery->QueuedCount();
  const size_t pending_after = PendingTraces();
  if (queued_after + pending_after != queued_before + pending_before + 1) {
    std::fprintf(stderr, "task answer %d (kind %d): queued %zu -> %zu, pending %zu -> %zu\n",
                 harness->queued, data[0] % 4, queued_before, queued_after, pending_before,
                 pending_after);
    std::abort();
  }
  if (++harness->queued >= kBatch)
    CheckQueuedTaskAnswers();
  return 0;
}

}  // namespace fuzz
}  // namespace jw_chat
