// The page's errorcode of a live capturer's SDK event.
#ifndef PLUGINS_LUMETH_CAPTURE_EVENT_MAP_H_
#define PLUGINS_LUMETH_CAPTURE_EVENT_MAP_H_

namespace lumeth {

// Codes the table does not name pass unchanged.
int MapCaptureEventCode(int sdk_code);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_CAPTURE_EVENT_MAP_H_
