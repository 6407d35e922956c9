// Asks for a live's statistics. The answer carries them, or announces that
// they follow as notices under a trace id; then the collector gathers them.
#ifndef QUILLET_TASK_GET_LIVE_STATISTICS_TASK_H_
#define QUILLET_TASK_GET_LIVE_STATISTICS_TASK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "JWTaskItems.h"
#include "proto/ChatV2ProNotice.h"
#include "proto/ChatV2ProTrace.h"
#include "task/SingleAnswerTask.h"
#include "task/TraceCollector.h"

namespace jw_chat {

// The most entries one statistics answer keeps, the answer's own and every
// notice's merged: the bound of every list of an answer (a live's statistics
// are a few dozen counters).
constexpr size_t kMaxStatisticsEntries = kMaxAnswerListEntries;
// The most memory those entries may take (each entry's map node and texts):
// a few dozen counters take a few KiB; 4 MiB is far past any honest answer.
constexpr size_t kMaxStatisticsBytes = 4u << 20;

// Whether one answer's entries stay within both bounds above.
bool StatisticsWithinBounds(const std::map<std::string, std::string>& statistics);

using JWTaskGetLiveStatisticsResp =
    JWTaskItem<JWCallBack::JWGetLiveStatisticsResp, &JWCallBack::OnGetLiveStatisticsResp>;

class GetLiveStatisticsTask
    : public SingleAnswerTask<ChatV2Pro::GetStatistics, ChatV2Pro::GetStatisticsResp> {
 public:
  GetLiveStatisticsTask(const std::string& liveId,
                        const std::map<std::string, std::string>& params);

 private:
  void OnAnswer() override;

  const int64_t startTime;
};

class GetLiveStatisticsHandler;

// One announced series: the request, the answer whose code, message and
// statistics the notices replace and extend, and the task's start.
class GetLiveStatisticsTrace {
 public:
  GetLiveStatisticsTrace(const ChatV2Pro::GetStatistics& request,
                         const ChatV2Pro::GetStatisticsResp& answer,
                         int64_t taskId,
                         int64_t startTime);
  virtual ~GetLiveStatisticsTrace() = default;

  // Takes the notice's entries over (they are moved, not copied).
  int OnNotice(ChatV2Pro::GetStatisticsNotice& notice);
  void OnComplete();
  void OnFail(const int32_t& code, const std::string& text);
  bool IsComplete() const { return complete; }
  int64_t GetStartTime() const { return startTime; }

 private:
  std::shared_ptr<JWTaskGetLiveStatisticsResp> MakeItem() const;

  ChatV2Pro::GetStatistics request;
  ChatV2Pro::GetStatisticsResp answer;
  bool complete = false;
  int64_t taskId;
  int64_t startTime;
  // The memory the collected statistics take, against kMaxStatisticsBytes.
  size_t bytes = 0;
};

// The process-wide collector of the statistics notices; a series ends on its
// last notice, on a notice with a non-zero code, after 60000 ms or at release.
class GetLiveStatisticsHandler : public TraceCollector<GetLiveStatisticsTrace> {
 public:
  GetLiveStatisticsHandler();
  static std::shared_ptr<GetLiveStatisticsHandler> GetInstance();
  static void ReleaseInstance();

  int NewTrace(const ChatV2Pro::GetStatistics& request,
               const ChatV2Pro::GetStatisticsResp& answer,
               const int64_t& taskId,
               const int64_t& startTime);
  int OnRecv(ChatV2Pro::GetStatisticsNotice notice);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_LIVE_STATISTICS_TASK_H_
