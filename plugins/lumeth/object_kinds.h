// The kinds of object a page makes, each with the page methods that make and
// end it: the one table from which the recording of calls decides which
// records belong to an object and which leave with it, and from which the
// replay decides how an object is made again. The recording once rebuilt
// this from method names spread over three files.
#ifndef PLUGINS_LUMETH_OBJECT_KINDS_H_
#define PLUGINS_LUMETH_OBJECT_KINDS_H_

#include <string>

#include "plugins/lumeth/method_table.h"

namespace lumeth {

enum class ObjectKind { kRtcCapture, kRtcPlayer, kLiveCapture, kLivePlayer };

struct ObjectKindEntry {
  ObjectKind kind;
  const char* creation;
  const char* destroy;
  // The manager whose page methods act on this kind's objects.
  MethodEntry::Family family;
  // The kind has one shared object besides those under ids: a call whose
  // "classType" is not 1 names it (the shared RTC capturer). Its destroy
  // then names the object of an id with "classType": 1.
  bool has_shared;
};

// The entry whose creation, or whose destroy, is |method|; null for any
// other method.
const ObjectKindEntry* KindOfCreation(const std::string& method);
const ObjectKindEntry* KindOfDestroy(const std::string& method);
// The page's destroy of the object |id| of |kind| alone: its key and params.
std::string DestroyKey(const ObjectKindEntry& kind, int id);
std::string DestroyParams(const ObjectKindEntry& kind, int id);
// The kind whose shared object the page method |method| may name; null
// when no kind's manager serves it or the kind has no shared object.
const ObjectKindEntry* SharedKindServing(const std::string& method);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_OBJECT_KINDS_H_
