// Checks Brenlow's reader of page call parameters against what its header
// promises, for a script of reads on one parameter text.
#ifndef PLUGINS_FUZZ_BRENLOW_PARAM_READS_H_
#define PLUGINS_FUZZ_BRENLOW_PARAM_READS_H_

#include "plugins/fuzz/param_reads.h"

namespace plugins_fuzz {

// Runs the reads on a reader made from the text and on one made from the
// text's parsed value, and aborts when either breaks its contract: only an
// object is ok; a read succeeds only on a present member of its kind (and,
// for a bounded name, of its range) and then gives that member's value; an
// optional read gives its fallback only for an absent key; the first failure
// sticks, and a failed read leaves its output as it was.
void CheckBrenlowParamReads(const ParamReads& input);

}  // namespace plugins_fuzz

#endif  // PLUGINS_FUZZ_BRENLOW_PARAM_READS_H_
