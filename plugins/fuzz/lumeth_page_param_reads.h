// Checks Lumeth's reader of page call parameters against what its header
// promises, for a script of reads on one parameter text.
#ifndef PLUGINS_FUZZ_LUMETH_PAGE_PARAM_READS_H_
#define PLUGINS_FUZZ_LUMETH_PAGE_PARAM_READS_H_

#include "plugins/fuzz/param_reads.h"

namespace plugins_fuzz {

// Runs the reads and aborts when the reader breaks its contract: only an
// object is ok; a typed read succeeds only on a present member of its kind
// and range and then gives that member's value (a number read as Float or
// as Text keeps its value); OptionalText gives "" only for an absent key;
// the first failure sticks, a failed read answers false and leaves its
// output as it was; Has and the loose reads never change the reader's state.
void CheckLumethPageParamReads(const ParamReads& input);

}  // namespace plugins_fuzz

#endif  // PLUGINS_FUZZ_LUMETH_PAGE_PARAM_READS_H_
