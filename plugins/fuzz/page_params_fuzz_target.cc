/*
 * Hands one fuzz input to one of eleven readers, chosen by its first byte, and aborts when a
 * checked property does not hold. The parameter readers get the remaining bytes as a script and
 * text, the others as plain text.
 */
#include "plugins/fuzz/page_params_fuzz_target.h"

#include <cstdlib>
#include <string>

#include "plugins/brenlow/recovery_records.h"
#include "plugins/fuzz/brenlow_param_reads.h"
#include "plugins/fuzz/lumeth_page_param_reads.h"
#include "plugins/fuzz/param_reads.h"
#include "plugins/orvath/recovery_info.h"

namespace plugins_fuzz {

int FuzzPageParams(const uint8_t* data, size_t size) {
  // Without a first byte there is no pick, and size - 1 would wrap around.
  if (size == 0)
    return 0;
  static const char* const kKeyedMethods[] = {
      "StopPlayStream",          "SetBeautifyParam",        "SetAudioDevice", "StartPublish2",
      "PlayStream",              "ActivateAudioPlayStream", "ActivateVideoPlayStream",
  };
  constexpr size_t kMethods = sizeof(kKeyedMethods) / sizeof(kKeyedMethods[0]);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Stored inputs pick the first nine readers with bytes 0 to 8, which the
  // readers added after them leave as they were.
  const size_t pick = data[0] % (kMethods + 4);
  // Picks 0 to 6 are the keyed methods. Byte 20 gives 20 % 11 = 9, the Brenlow reads.
  if (pick < kMethods) {
    const std::string method = kKeyedMethods[pick];
    std::string key;
    // A key always starts with its method and never holds the store's ":".
    if (brenlow::BackupKey(method, text, &key) &&
        (key.compare(0, method.size(), method) != 0 || key.find(':') != std::string::npos))
      std::abort();
  } else if (pick == kMethods) {
    // A record's two strings together may not be longer than the text they were read from.
    for (const auto& record : brenlow::ParseRecoveryRecords(text)) {
      if (record.first.size() + record.second.size() > text.size())
        std::abort();
    }
  } else if (pick == kMethods + 1) {
    // The callback passes the stored string on unchanged and refuses an empty one.
    PlayerExt_GetRecoveryInfo(text, [](const std::string& stored, std::string* plain) {
      *plain = stored;
      return !stored.empty();
    });
  } else if (pick == kMethods + 2) {
    CheckBrenlowParamReads(SplitParamReads(data + 1, size - 1));
  } else {
    CheckLumethPageParamReads(SplitParamReads(data + 1, size - 1));
  }
  return 0;
}

}  // namespace plugins_fuzz
