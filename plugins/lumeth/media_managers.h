// The managers that own Lumeth's SDK capturers and players.
#ifndef PLUGINS_LUMETH_MEDIA_MANAGERS_H_
#define PLUGINS_LUMETH_MEDIA_MANAGERS_H_

#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/live_player_manager.h"
#include "plugins/lumeth/rtc_capture_manager.h"
#include "plugins/lumeth/rtc_player_manager.h"

#endif  // PLUGINS_LUMETH_MEDIA_MANAGERS_H_
