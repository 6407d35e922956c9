/*
 * Delivers live statistics as one callback item, either straight from the answer or after
 * collecting a series of notices. OnAnswer checks the answer's size, then posts the item or opens
 * a trace in the shared handler under the answer's trace id. OnNotice merges each notice into that
 * trace until an end flag, an error code or a passed bound finishes it. The answer and the notices
 * are measured by the same MemoryOf, so one limit covers the series.
 */
#include "task/GetLiveStatisticsTask.h"

#include <algorithm>
#include <map>
#include <utility>

#include "ChatUtils.h"
#include "longlink/kit_log.h"
#include "tars/tars_memory.h"

namespace jw_chat {
namespace {

// The key type is const to match the map's own element type exactly; a plain std::string key would
// make a temporary copy of each entry.
size_t MemoryOf(const std::pair<const std::string, std::string>& entry) {
  return platform::tars::MapEntryMemory(entry.first, entry.second);
}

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

bool StatisticsWithinBounds(const std::map<std::string, std::string>& statistics) {
  // The count is checked first, so a map with too many entries is refused without walking it. Both
  // limits are inclusive.
  if (statistics.size() > kMaxStatisticsEntries)
    return false;
  size_t bytes = 0;
  for (const auto& entry : statistics)
    bytes += MemoryOf(entry);
  return bytes <= kMaxStatisticsBytes;
}

void GetLiveStatisticsTask::OnAnswer() {
  // The answer's own entries, direct or the first of a series, pass the same
  // bounds as those of the notices: past them the answer ends at once with
  // the over-limit result and no entries.
  if (!StatisticsWithinBounds(resp.body.statistics)) {
    ZLOG_ERROR("traceId: %_, statistics answer over limit: %_ entries",
               ShownText(resp.body.traceId),
               resp.body.statistics.size());
    std::map<std::string, std::string>().swap(resp.body.statistics);
    resp.code = kTraceOverLimitCode;
    resp.message = kTraceOverLimitText;
    // Keeps the refused answer out of the trace branch below, so it is delivered right away.
    resp.body.async = false;
  }
  // A series is opened only for a successful answer with an id to match notices by; an error, a
  // direct answer or an empty id falls through to immediate delivery.
  if (resp.code == 0 && resp.body.async && !resp.body.traceId.empty()) {
    if (GetLiveStatisticsHandler::GetInstance()->NewTrace(req, resp, static_cast<int64_t>(taskId),
                                                          startTime) == 0) {
      // Nothing is posted here: the trace has its own copies of the request and the answer and
      // posts the item when it ends.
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
  item->resp.data = std::move(resp.body.statistics);
  PostItem(item);
}

GetLiveStatisticsTrace::GetLiveStatisticsTrace(const ChatV2Pro::GetStatistics& request,
                                               const ChatV2Pro::GetStatisticsResp& answer,
                                               int64_t taskId,
                                               int64_t startTime)
    : request(request), answer(answer), taskId(taskId), startTime(startTime) {
  // Entries that came with the answer count too, so the notices have only the rest of the memory
  // bound to fill.
  for (const auto& entry : this->answer.body.statistics)
    bytes += MemoryOf(entry);
}

// Returns -1 for a notice of another trace, which changes nothing, and 0 for one it took,
// including the one that ends the trace by passing a bound.
int GetLiveStatisticsTrace::OnNotice(ChatV2Pro::GetStatisticsNotice& notice) {
  if (notice.body.traceId != answer.body.traceId)
    return -1;
  std::map<std::string, std::string>& statistics = answer.body.statistics;
  // Checked before anything is merged: an entry that replaces one of the
  // same key is counted as new, which errs on the side of the bound.
  size_t added = 0;
  for (const auto& entry : notice.body.data)
    added += MemoryOf(entry);
  // Compares with the room left instead of adding, and std::min keeps the unsigned subtraction
  // from wrapping. Were the limit 10 with 8 entries held, 3 more would be refused, as 3 > 10 - 8,
  // even if their keys were already present.
  if (notice.body.data.size() >
          kMaxStatisticsEntries - std::min(statistics.size(), kMaxStatisticsEntries) ||
      added > kMaxStatisticsBytes - std::min(bytes, kMaxStatisticsBytes)) {
    ZLOG_ERROR("traceId: %_, statistics over limit: %_ entries, %_ bytes",
               ShownText(answer.body.traceId),
               statistics.size() + notice.body.data.size(), bytes + added);
    std::map<std::string, std::string>().swap(statistics);
    bytes = 0;
    complete = true;
    OnFail(kTraceOverLimitCode, kTraceOverLimitText);
    return 0;
  }
  complete = notice.body.isEnd;
  answer.code = notice.code;
  answer.message = std::move(notice.message);
  // Grows by the full size of the notice even when entries replace older ones, so it is an upper
  // estimate of what the map holds.
  bytes += added;
  // The later value wins: {a: 1, b: 2} followed by {a: 5} is delivered as {a: 5, b: 2}.
  for (auto& entry : notice.body.data)
    statistics[entry.first] = std::move(entry.second);
  // An error code ends the series even without the end flag, and the entries merged so far are
  // delivered with that code.
  if (complete || answer.code != 0) {
    OnComplete();
    complete = true;
  }
  return 0;
}

// Fills what success and failure have in common, so a failed series can be matched to its request
// too; the callers add code and text.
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
  // Moves the entries out of the trace, so this may run only once per trace.
  item->resp.data = std::move(answer.body.statistics);
  item->resp.code = answer.code;
  PostItem(item);
}

// Leaves the item's data unset: a failed series delivers none of the entries it had collected.
void GetLiveStatisticsTrace::OnFail(const int32_t& code, const std::string& text) {
  auto item = MakeItem();
  item->resp.code = code;
  item->resp.info = text;
  PostItem(item);
}

GetLiveStatisticsHandler::GetLiveStatisticsHandler()
    : TraceCollector(60000, 2, "get history notice timeout") {}

// The shared pointer keeps the handler alive for a caller still using it when ReleaseInstance
// runs.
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

// Takes the notice by value because OnNotice moves the message and the entries out of the one it
// is given.
int GetLiveStatisticsHandler::OnRecv(ChatV2Pro::GetStatisticsNotice notice) {
  return TraceCollector::OnRecv(notice.body.traceId, notice);
}

}  // namespace jw_chat
