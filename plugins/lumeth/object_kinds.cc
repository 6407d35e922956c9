/*
 * Ties page method names to object kinds by scanning one constant table of creation and destroy
 * names. The two name lookups hand back pointers into that table, so callers own nothing, and the
 * entry they return is what builds the key and parameters of a single object's destroy. The third
 * lookup goes through the method table's families instead, so it also answers for methods that
 * neither make nor end an object.
 */
#include "plugins/lumeth/object_kinds.h"

#include <map>

#include "plugins/lumeth/recovery_records.h"

namespace lumeth {
namespace {

using Family = MethodEntry::Family;

constexpr ObjectKindEntry kKinds[] = {
    {ObjectKind::kRtcCapture, "CreateRtcCapture", "CaptureDestroy", Family::kRtcCapture, true},
    {ObjectKind::kRtcPlayer, "CreateRtcPlayer", "PlayDestroy", Family::kRtcPlayer, false},
    {ObjectKind::kLiveCapture, "CreateLiveCapture", "DestroyLiveCapture", Family::kLiveCapture,
     false},
    {ObjectKind::kLivePlayer, "CreateLivePlayer", "DestroyLivePlayer", Family::kLivePlayer, false},
};

}  // namespace

const ObjectKindEntry* KindOfCreation(const std::string& method) {
  for (const ObjectKindEntry& kind : kKinds) {
    if (method == kind.creation)
      return &kind;
  }
  return nullptr;
}

const ObjectKindEntry* KindOfDestroy(const std::string& method) {
  for (const ObjectKindEntry& kind : kKinds) {
    if (method == kind.destroy)
      return &kind;
  }
  return nullptr;
}

std::string DestroyKey(const ObjectKindEntry& kind, int id) {
  return kRecoveryKeyPrefix + std::string(kind.destroy) + "_" + std::to_string(id);
}

std::string DestroyParams(const ObjectKindEntry& kind, int id) {
  const std::string id_text = std::to_string(id);
  // For id 7 the RTC capturer gives {"classType": 1, "id": 7}. Without the classType the ledger
  // would read 0 and take the call for a destroy of the shared object.
  return kind.has_shared ? "{\"classType\": 1, \"id\": " + id_text + "}"
                         : "{\"id\": " + id_text + "}";
}

const ObjectKindEntry* SharedKindServing(const std::string& method) {
  // An object, not a pointer that is never freed: the plug-in is unloaded
  // and loaded again within one process.
  static const std::map<std::string, Family> families = [] {
    std::map<std::string, Family> map;
    for (const MethodEntry& entry : MethodEntries())
      map[entry.name] = entry.family;
    return map;
  }();
  auto family = families.find(method);
  if (family == families.end())
    return nullptr;
  // Only the RTC capture row has a shared object, so methods of the other families end in null.
  for (const ObjectKindEntry& kind : kKinds) {
    if (kind.has_shared && kind.family == family->second)
      return &kind;
  }
  return nullptr;
}

}  // namespace lumeth
