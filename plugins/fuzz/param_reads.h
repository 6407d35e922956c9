// The input of the page parameter readers' fuzz checks: a script of reads
// and the parameter text they read from.
#ifndef PLUGINS_FUZZ_PARAM_READS_H_
#define PLUGINS_FUZZ_PARAM_READS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plugins_fuzz {

// One read: which reader call (`kind`), on which key of the target's key
// table (`key`), and the call's other argument where it has one (`arg`: a
// fallback or a range). Each byte is taken modulo its table's size.
struct ParamRead {
  uint8_t kind;
  uint8_t key;
  uint8_t arg;
};

struct ParamReads {
  std::vector<ParamRead> reads;
  std::string text;
};

// Splits `data` as <count> <count x (kind key arg)> <text>. The count is
// taken modulo kMaxParamReads + 1, so a chain of reads stays short whatever
// the text's size; a script cut short by the end of the input keeps its
// whole reads and leaves the text empty.
constexpr size_t kMaxParamReads = 32;
ParamReads SplitParamReads(const uint8_t* data, size_t size);

// Stops the run, naming the property that failed, when `holds` is false.
void Expect(bool holds, const char* property);

}  // namespace plugins_fuzz

#endif  // PLUGINS_FUZZ_PARAM_READS_H_
