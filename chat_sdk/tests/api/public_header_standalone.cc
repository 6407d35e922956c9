// The public header compiles on its own, before anything else.
#include "jw_chat/PMChatClient.h"

static_assert(sizeof(jw_chat::PMArray<int>) > 0, "PMArray is complete");
