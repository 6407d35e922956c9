// The long link's access addresses: the normal and the accelerated list from
// the dispatch answer, the address in use, the access token, and the switching
// after connect failures (the recent failure times, which list is in use and
// how many switches were decided since the last dispatch refresh).
#ifndef QUILLET_ENGINE_ACCESSTABLE_H_
#define QUILLET_ENGINE_ACCESSTABLE_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace jw_chat {

// One access endpoint of the long link.
struct AccessAddr {
  std::string host;
  int32_t port = 0;
};

class AccessTable {
 public:
  void SetLists(const std::vector<AccessAddr>& normal, const std::vector<AccessAddr>& tcpAcc);
  // Stores each list that is not empty; false when both stored lists are then
  // empty.
  bool StoreDispatchLists(const std::vector<AccessAddr>& normal,
                          const std::vector<AccessAddr>& tcpAcc);
  // Takes the first normal address as the one in use; false when there is none.
  bool UseFirstNormal(AccessAddr& current);
  // A connect failure: records it and, once enough failed within the window,
  // flips to the other list; then takes the next address of the list in use.
  // True when a dispatch refresh is due (enough switches, or `force`).
  bool SwitchAfterFailure(bool force);
  void RecordConnectFailure();
  // The failures within the window (older ones are forgotten); `clear`
  // forgets them all and answers 0.
  int32_t CountRecentConnectFailures(bool clear);
  void GetSelection(bool& isTcpAcc, int32_t& switches);

  // The address in use, host and port read together under one lock, so that
  // a switch on another thread never pairs one address's host with another's
  // port.
  AccessAddr Current();
  std::string Host();
  uint16_t Port();
  std::string Token();
  void SetToken(const std::string& token);

 private:
  // With lock_ held.
  int32_t CountRecentFailuresLocked(bool clear);

  std::mutex lock_;
  AccessAddr current_;
  // The current address comes from the accelerated list.
  bool currentIsTcpAcc_ = false;
  // Switch decisions since the last dispatch refresh.
  int32_t switchCount_ = 0;
  std::vector<AccessAddr> normalList_;
  std::vector<AccessAddr> tcpAccList_;
  std::vector<int64_t> connectFailureTimes_;
  std::string token_;
};

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_ACCESSTABLE_H_
