#ifndef QUILLET_PROTO_CHAT_V2_PRO_H_
#define QUILLET_PROTO_CHAT_V2_PRO_H_

// The whole wire vocabulary in one include.
#include "proto/ChatV2ProCmd.h"
#include "proto/ChatV2ProCommon.h"
#include "proto/ChatV2ProHistory.h"
#include "proto/ChatV2ProLogin.h"
#include "proto/ChatV2ProMessage.h"
#include "proto/ChatV2ProMute.h"
#include "proto/ChatV2ProNotice.h"
#include "proto/ChatV2ProResultCode.h"
#include "proto/ChatV2ProRoom.h"
#include "proto/ChatV2ProRoomBin.h"
#include "proto/ChatV2ProRoomData.h"
#include "proto/ChatV2ProTrace.h"
#include "proto/ChatV2ProUserList.h"

#endif  // QUILLET_PROTO_CHAT_V2_PRO_H_
