// The send-rate limiter of one message priority: at most `count` sends within
// any `interval` milliseconds.
#ifndef QUILLET_JWMSGFREQUENCYLIMIT_H_
#define QUILLET_JWMSGFREQUENCYLIMIT_H_

#include <cstdint>
#include <deque>

namespace jw_chat {

class JWMsgFrequencyLimit {
 public:
  JWMsgFrequencyLimit() = default;
  JWMsgFrequencyLimit(int64_t priority, int64_t interval, int64_t count)
      : priority(priority), interval(interval), count(count) {}
  virtual ~JWMsgFrequencyLimit() = default;

  // True when one more send may go at `now` (ms); only an allowed send is
  // recorded. A limiter without a count or an interval allows every send.
  bool Check(int64_t now);

  int64_t priority = -1;
  int64_t interval = 0;
  int64_t count = 0;
  std::deque<int64_t> times;
};

}  // namespace jw_chat

#endif  // QUILLET_JWMSGFREQUENCYLIMIT_H_
