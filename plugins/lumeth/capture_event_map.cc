#include "plugins/lumeth/capture_event_map.h"

#include <unordered_map>

namespace lumeth {

int MapCaptureEventCode(int sdk_code) {
  // 1000-1014, 2000-2002, 3000-3003 and 4000-4002 keep their number. Of the
  // push error rows only 2003 -> 2014 is known; the page codes of 2004, 2005,
  // 2006 and 2008 to 2015 are not, so those pass unchanged until they are
  // settled (see the plug-in's README).
  static const std::unordered_map<int, int> kMap = {
      {2003, 2014},
  };
  auto it = kMap.find(sdk_code);
  return it == kMap.end() ? sdk_code : it->second;
}

}  // namespace lumeth
