// The fuzz target of the readers that see a page's call parameters, and the
// records kept from them, before the plug-in's own checks do.
#ifndef PLUGINS_FUZZ_PAGE_PARAMS_FUZZ_TARGET_H_
#define PLUGINS_FUZZ_PAGE_PARAMS_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace plugins_fuzz {

// The first byte picks the reader: one of Brenlow's keyed methods, whose
// recovery key is made from the parameters as the call arrives; Brenlow's
// reader of the stored recovery records; Orvath's; or Brenlow's or Lumeth's
// reader of a call's parameters, which take a script of reads (see
// param_reads.h) before the text. The rest is the text.
int FuzzPageParams(const uint8_t* data, size_t size);

}  // namespace plugins_fuzz

#endif  // PLUGINS_FUZZ_PAGE_PARAMS_FUZZ_TARGET_H_
