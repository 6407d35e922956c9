// The long link's traffic: reading and unpacking frames, the heartbeat,
// writing queued tasks and ending them with their results.
#include <utility>

#include "longlink/frame_limits.h"
#include "longlink/kit_log.h"
#include "longlink/longlink_kit.h"

namespace base_chat {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr char kUnpackErrorReason[] = "task socket recv sock, unpack error.";
constexpr char kHeartbeatTimeoutReason[] =
    "long link heartbeat timeout, no heartbeat answer in time.";

}  // namespace

void LongLinkKit::StartRead(uint64_t link) {
  socket_.async_read_some(asio::buffer(read_chunk_),
                          [this, link](const boost::system::error_code& ec, size_t n) {
                            if (link != link_id_)
                              return;
                            if (ec) {
                              LinkLost(link, stn::kEctSocket, ec.value(),
                                       "task socket recv sock, " + ec.message() + ".");
                              return;
                            }
                            // An answer may be to a task a caller wrote: take those in first.
                            AdoptDirect(true);
                            if (link != link_id_)
                              return;
                            if (callback())
                              callback()->TrafficData(0, static_cast<int64_t>(n));
                            recv_buffer_.Append(read_chunk_.data(), n);
                            heard_while_waiting_ = true;
                            ProcessReceived(link);
                            if (link == link_id_)
                              StartRead(link);
                          });
}

void LongLinkKit::ProcessReceived(uint64_t link) {
  while (link == link_id_ && !recv_buffer_.Empty()) {
    uint32_t cmdid = 0;
    uint32_t seq = 0;
    size_t package_len = 0;
    AutoBuffer body;
    AutoBuffer ext;
    int result =
        link_hooks_.unpack(recv_buffer_, cmdid, seq, package_len, body, ext, tracker_.get());
    if (result == stn::kUnpackContinue)
      return;
    if (result != stn::kUnpackOk || package_len == 0 || package_len > recv_buffer_.Length()) {
      LinkLost(link, stn::kEctNetMsgXP, stn::kErrUnpack, kUnpackErrorReason);
      return;
    }
    recv_buffer_.Consume(package_len);
    HandleFrame(cmdid, seq, body, ext);
  }
}

void LongLinkKit::HandleFrame(uint32_t cmdid,
                              uint32_t seq,
                              const AutoBuffer& body,
                              const AutoBuffer& ext) {
  if (flushing_)
    return;  // destroyed: the link stays open only to write what was queued
  if (link_hooks_.is_heartbeat_response &&
      link_hooks_.is_heartbeat_response(0, cmdid, seq, body, ext)) {
    if (link_hooks_.heartbeat_response_body)
      link_hooks_.heartbeat_response_body(body, ext);
    OnHeartbeatAnswer();
    return;
  }
  if (link_hooks_.is_push && link_hooks_.is_push(cmdid, seq, body, ext)) {
    if (callback())
      callback()->OnPush(0, cmdid, seq, body, ext);
    return;
  }
  for (auto& [id, entry] : tasks_) {
    if (entry.sent && !entry.task.send_only && entry.task.taskid == seq) {
      int error_code = 0;
      int result = callback()
                       ? callback()->Buf2Resp(entry.task.taskid, entry.task.user_context, body, ext,
                                              error_code, entry.task.channel_select)
                       : 0;
      uint64_t entry_id = id;
      if (result == 0)
        EndTask(entry_id, stn::kEctOk, 0);
      else
        EndTask(entry_id, stn::kEctEnDecode, result);
      return;
    }
  }
  ZLOG_WARN("task no found task:%0, cmdid:%1, ect:%2, errcode:%3", seq, cmdid, 0, 0);
}

void LongLinkKit::OnHeartbeatAnswer() {
  if (state_ == LinkState::kChecking) {
    connect_timer_.cancel();
    state_ = LinkState::kConnected;
    ReportStatus(stn::kLongLinkConnected);
    ArmHeartbeat();
    TrySend();
    return;
  }
  if (heartbeat_waiting_) {
    heartbeat_waiting_ = false;
    heartbeat_answer_timer_.cancel();
    ArmHeartbeat();
  }
}

void LongLinkKit::ArmHeartbeat() {
  int interval =
      link_hooks_.heartbeat_interval_ms ? static_cast<int>(link_hooks_.heartbeat_interval_ms()) : 0;
  if (interval <= 0) {
    std::lock_guard<std::mutex> lock(config_lock_);
    interval = settings_.default_heartbeat_interval_ms;
  }
  uint64_t link = link_id_;
  heartbeat_timer_.expires_after(std::chrono::milliseconds(interval));
  heartbeat_timer_.async_wait([this, link](const boost::system::error_code& ec) {
    if (ec || link != link_id_ || state_ != LinkState::kConnected)
      return;
    AdoptDirect(true);
    if (link != link_id_)
      return;
    if (writing_) {
      // The heartbeat waits for the write in flight, but its answer time runs from now: a
      // write that never completes (a peer that stopped reading) still ends the link.
      heartbeat_due_ = true;
      WaitForHeartbeatAnswer(link);
      return;
    }
    SendHeartbeat();
  });
}

void LongLinkKit::SendHeartbeat() {
  CloseDirect();
  // What a caller left unwritten goes out before the heartbeat.
  AdoptDirect(true);
  if (state_ == LinkState::kIdle)
    return;
  if (writing_) {
    heartbeat_due_ = true;
    if (state_ == LinkState::kConnected)
      WaitForHeartbeatAnswer(link_id_);
    return;
  }
  uint32_t cmdid = link_hooks_.heartbeat_cmdid ? link_hooks_.heartbeat_cmdid() : 0;
  AutoBuffer body;
  AutoBuffer ext;
  if (link_hooks_.heartbeat_request_body)
    link_hooks_.heartbeat_request_body(body, ext);
  auto frame = std::make_shared<AutoBuffer>();
  link_hooks_.pack(cmdid, 0, body, ext, *frame, tracker_.get());
  uint64_t link = link_id_;
  if (state_ == LinkState::kConnected)
    WaitForHeartbeatAnswer(link);
  WriteFrame(link, frame, 0);
}

void LongLinkKit::WaitForHeartbeatAnswer(uint64_t link) {
  if (heartbeat_waiting_)
    return;
  heartbeat_waiting_ = true;
  heard_while_waiting_ = false;
  int timeout =
      link_hooks_.heartbeat_timeout_ms ? static_cast<int>(link_hooks_.heartbeat_timeout_ms()) : 0;
  if (timeout <= 0)
    timeout = 20000;
  heartbeat_answer_timer_.expires_after(std::chrono::milliseconds(timeout));
  heartbeat_answer_timer_.async_wait([this, link](const boost::system::error_code& ec) {
    if (ec || link != link_id_ || !heartbeat_waiting_)
      return;
    // Bytes that came meanwhile show the peer alive: its answer may be behind
    // a large frame it is still sending, or one this side was busy taking in,
    // so the wait starts again. A heartbeat still waiting behind a write that
    // never completes was never sent: a peer that stopped reading ends the link.
    if (heard_while_waiting_ && !heartbeat_due_) {
      heartbeat_waiting_ = false;
      WaitForHeartbeatAnswer(link);
      return;
    }
    LinkLost(link, stn::kEctNetMsgXP, stn::kErrHeartbeat, kHeartbeatTimeoutReason);
  });
}

void LongLinkKit::TrySend() {
  if (state_ != LinkState::kConnected || writing_) {
    AdoptDirect(true);
    return;
  }
  // No caller writes from here on; what the last one left unwritten goes out first.
  CloseDirect();
  AdoptDirect(true);
  if (state_ != LinkState::kConnected || writing_)
    return;
  while (!send_queue_.empty()) {
    uint64_t id = send_queue_.front();
    send_queue_.pop_front();
    auto it = tasks_.find(id);
    if (it == tasks_.end())
      continue;
    stn::Task& task = it->second.task;
    AutoBuffer body;
    AutoBuffer ext;
    int error_code = 0;
    bool ok = callback() && callback()->Req2Buf(task.taskid, task.user_context, body, ext,
                                                error_code, task.channel_select);
    if (!ok) {
      ZLOG_ERROR("task body request failed, taskid:%_, cmdid:%_", task.taskid, task.cmdid);
      EndTask(id, stn::kEctEnDecode, stn::kErrBodyRequest);
      continue;
    }
    if (body.Length() > kMaxFrameBodyLength) {
      ZLOG_ERROR("task body too large, taskid:%_, length:%_", task.taskid, body.Length());
      EndTask(id, stn::kEctEnDecode, stn::kErrPackTooLarge);
      continue;
    }
    auto frame = std::make_shared<AutoBuffer>(body.Length() + 16);
    link_hooks_.pack(task.cmdid, task.taskid, body, ext, *frame, tracker_.get());
    // Waiting starts when the frame is handed to the socket: the answer can be
    // read before the write's completion runs, and must find its task. A send-only
    // task is marked too, so a link lost under its write ends it.
    it->second.sent = true;
    WriteFrame(link_id_, frame, id);
    return;
  }
  OpenDirectIfIdle();
}

void LongLinkKit::WriteFrame(uint64_t link,
                             std::shared_ptr<AutoBuffer> frame,
                             uint64_t entry_id,
                             size_t offset) {
  CloseDirect();
  writing_ = true;
  asio::async_write(socket_, asio::buffer(frame->Data() + offset, frame->Length() - offset),
                    [this, link, frame, entry_id](const boost::system::error_code& ec, size_t n) {
                      if (link != link_id_)
                        return;
                      writing_ = false;
                      if (ec) {
                        LinkLost(link, stn::kEctSocket, ec.value(),
                                 "task socket send sock, " + ec.message() + ".");
                        return;
                      }
                      if (callback())
                        callback()->TrafficData(static_cast<int64_t>(n), 0);
                      auto it = tasks_.find(entry_id);
                      if (entry_id != 0 && it != tasks_.end() && it->second.task.send_only)
                        EndTask(entry_id, stn::kEctOk, 0);
                      if (link != link_id_)
                        return;  // a callback of the ended task closed the link
                      if (heartbeat_due_ && !flushing_) {
                        heartbeat_due_ = false;
                        SendHeartbeat();
                        return;
                      }
                      TrySend();
                      if (flushing_ && !writing_)
                        FinishDestroy();
                    });
}

void LongLinkKit::EndTask(uint64_t entry_id, int err_type, int err_code) {
  auto it = tasks_.find(entry_id);
  if (it == tasks_.end())
    return;
  stn::Task task = it->second.task;
  // The deadline timer may stay armed for it: it finds nothing then and arms for the next.
  if (it->second.deadline != Clock::time_point::max())
    deadlines_.erase({it->second.deadline, entry_id});
  tasks_.erase(it);
  for (auto q = send_queue_.begin(); q != send_queue_.end(); ++q) {
    if (*q == entry_id) {
      send_queue_.erase(q);
      break;
    }
  }
  if (err_type != stn::kEctOk)
    ZLOG_WARN("task end with error, taskid:%_, cmdid:%_, ect:%_, errcode:%_", task.taskid,
              task.cmdid, err_type, err_code);
  if (callback())
    callback()->OnTaskEnd(task.taskid, task.user_context, err_type, err_code);
}

void LongLinkKit::EndSentTasks(int err_type, int err_code) {
  std::vector<uint64_t> ids;
  for (const auto& [id, entry] : tasks_) {
    if (entry.sent)
      ids.push_back(id);
  }
  for (uint64_t id : ids)
    EndTask(id, err_type, err_code);
}

void LongLinkKit::ReportStatus(int longlink_status) {
  int overall = HasNetwork() ? 1 : 0;
  if (callback())
    callback()->ReportConnectStatus(overall, longlink_status);
}

}  // namespace base_chat
