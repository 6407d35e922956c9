#include "task/GetLiveStatisticsTask.h"

#include "ChatUtils.h"

namespace jw_chat {
namespace {

CollectorSlot<GetLiveStatisticsHandler>& Slot() {
  static CollectorSlot<GetLiveStatisticsHandler> slot;
  return slot;
}

}  // namespace

GetLiveStatisticsTask::GetLiveStatisticsTask(const std::string& liveId,
                                             const std::map<std::string, std::string>& params)
    : startTime(static_cast<int64_t>(GetCurrentTimeMs())) {
  req.liveId = liveId;
  req.params = params;
}

void GetLiveStatisticsTask::OnAnswer() {
  if (resp.code == 0 && resp.body.async && !resp.body.traceId.empty()) {
    if (GetLiveStatisticsHandler::GetInstance()->NewTrace(
            req, resp, static_cast<int64_t>(taskId), startTime) == 0) {
      return;
    }
    // Another request is pending under this trace id: it keeps it, and this
    // one ends now instead of never.
    resp.code = 100;
    resp.message = "has find traceId: " + resp.body.traceId;
    resp.body.statistics.clear();
  }
  auto item = std::make_shared<JWTaskGetLiveStatisticsResp>();
  item->resp.code = resp.code;
  item->resp.info = resp.message;
  item->resp.traceId = TextToInt64(resp.body.traceId);
  item->resp.params = req.params;
  item->resp.key = req.liveId;
  item->resp.requestId = static_cast<int64_t>(taskId);
  item->resp.data = resp.body.statistics;
  PostItem(item);
}

GetLiveStatisticsTrace::GetLiveStatisticsTrace(const ChatV2Pro::GetStatistics& request,
                                               const ChatV2Pro::GetStatisticsResp& answer,
                                               int64_t taskId,
                                               int64_t startTime)
    : request(request), answer(answer), taskId(taskId), startTime(startTime) {}

int GetLiveStatisticsTrace::OnNotice(const ChatV2Pro::GetStatisticsNotice& notice) {
  if (notice.body.traceId != answer.body.traceId)
    return -1;
  complete = notice.body.isEnd;
  answer.code = notice.code;
  answer.message = notice.message;
  for (const auto& entry : notice.body.data)
    answer.body.statistics[entry.first] = entry.second;
  if (complete || answer.code != 0) {
    OnComplete();
    complete = true;
  }
  return 0;
}

std::shared_ptr<JWTaskGetLiveStatisticsResp> GetLiveStatisticsTrace::MakeItem() const {
  auto item = std::make_shared<JWTaskGetLiveStatisticsResp>();
  item->resp.traceId = TextToInt64(answer.body.traceId);
  item->resp.requestId = taskId;
  item->resp.key = request.liveId;
  item->resp.params = request.params;
  return item;
}

void GetLiveStatisticsTrace::OnComplete() {
  auto item = MakeItem();
  item->resp.info = answer.message;
  item->resp.data = answer.body.statistics;
  item->resp.code = answer.code;
  PostItem(item);
}

void GetLiveStatisticsTrace::OnFail(const int32_t& code, const std::string& text) {
  auto item = MakeItem();
  item->resp.code = code;
  item->resp.info = text;
  PostItem(item);
}

GetLiveStatisticsHandler::GetLiveStatisticsHandler()
    : TraceCollector(60000, 2, "get history notice timeout") {}

std::shared_ptr<GetLiveStatisticsHandler> GetLiveStatisticsHandler::GetInstance() {
  return Slot().Get();
}

void GetLiveStatisticsHandler::ReleaseInstance() {
  Slot().Release();
}

int GetLiveStatisticsHandler::NewTrace(const ChatV2Pro::GetStatistics& request,
                                       const ChatV2Pro::GetStatisticsResp& answer,
                                       const int64_t& taskId,
                                       const int64_t& startTime) {
  return TraceCollector::NewTrace(answer.body.traceId,
                                  GetLiveStatisticsTrace(request, answer, taskId, startTime));
}

int GetLiveStatisticsHandler::OnRecv(const ChatV2Pro::GetStatisticsNotice& notice) {
  return TraceCollector::OnRecv(notice.body.traceId, notice);
}

}  // namespace jw_chat
