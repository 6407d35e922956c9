// The decoder ids of one assessment language that evaluations may use: handed
// out last in, first out, so at most three evaluations of a language run at
// once.
#ifndef PLUGINS_TINDLE_DECODER_ID_POOL_H_
#define PLUGINS_TINDLE_DECODER_ID_POOL_H_

#include <mutex>
#include <vector>

namespace tindle {

class DecoderIdPool {
 public:
  DecoderIdPool() : ids_{0, 1, 2} {}
  // The last free id, or -1 when none is free.
  int Pop() {
    std::lock_guard<std::mutex> lock(lock_);
    if (ids_.empty())
      return -1;
    const int id = ids_.back();
    ids_.pop_back();
    return id;
  }
  void Push(int id) {
    std::lock_guard<std::mutex> lock(lock_);
    ids_.push_back(id);
  }

 private:
  std::mutex lock_;
  std::vector<int> ids_;
};

}  // namespace tindle

#endif  // PLUGINS_TINDLE_DECODER_ID_POOL_H_
