// Answers of the tasks whose answers hold lists of structs, through each
// task's own finishing routine, with the callbacks counted on the delivery
// thread.
#include <condition_variable>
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

// Counts the four answers; a kick-out notice marks that everything posted
// before it has been delivered.
class CountingCallBack : public PMSDKCallBack {
 public:
  void OnSetRoomsDataResp(const JWSetRoomsDataResp&) override { Count(); }
  void OnGetRoomMuteStatusResp(const JWGetRoomMuteStatusResp&) override { Count(); }
  void OnGetLiveStatisticsResp(const JWGetLiveStatisticsResp&) override { Count(); }
  void OnGetRoomBatchHistoryBinaryMsgResp(const JWGetRoomBatchHistoryBinaryMsgResp&) override {
    Count();
  }
  void OnKickoutNotice(const JWKickoutNotice&) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++marks_;
    changed_.notify_all();
  }

  // The answers delivered since the last call.
  int Take(JWTaskCallBack& delivery) {
    std::unique_lock<std::mutex> guard(lock_);
    const int want = marks_ + 1;
    guard.unlock();
    delivery.PostTask(std::make_shared<Mark>());
    guard.lock();
    changed_.wait(guard, [&] { return marks_ >= want; });
    const int answers = answers_;
    answers_ = 0;
    return answers;
  }

 private:
  class Mark : public JWTaskRespBase {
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
  int marks_ = 0;
};

struct Harness {
  Harness() { base_chat::log::EnableConsole(false); }
  CountingCallBack counter;
  JWTaskCallBack delivery{&counter};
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

}  // namespace

int FuzzTaskAnswer(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  if (size == 0)
    return 0;
  // Every input, since other targets of the same process share the engine.
  ZariWrapper::GetInstance()->SetCallBack(&harness->delivery);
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
      // A registered trace ends with the release.
      GetLiveStatisticsHandler::ReleaseInstance();
      break;
    }
    default: {
      JWBatchRoomHistoryBinaryMsgInfo room;
      room.roomId = "A";
      GetRoomBatchHistoryBinMessageTask task({room});
      Answer(task, data + 1, size - 1);
      TraceWaiterHandler::ReleaseInstance();
      break;
    }
  }
  if (harness->counter.Take(harness->delivery) != 1)
    std::abort();
  return 0;
}

}  // namespace fuzz
}  // namespace jw_chat
