/*
 * Pairs counted allocation with list ownership, so that after AppendPron a record is either held
 * by the list or already freed.
 */
#include "lexicon/pron_list.h"

#include "base/counted_alloc.h"

namespace mirabel {

PronRecord* NewPronRecord() {
  return CountedNew<PronRecord>(kPronRecordSize);
}

bool AppendPron(List* list, PronRecord* record) {
  if (!record)
    return false;
  if (!ListAppend(list, record)) {
    CountedFree(record);
    return false;
  }
  return true;
}

void ClearPronList(List* list, bool free_records) {
  ListClear(list, free_records ? 1 : 0);
}

}  // namespace mirabel
