// The SDK's version text, as logs, reports and GetVersion show it.
#ifndef CHAT_SDK_SRC_SDKVERSION_H_
#define CHAT_SDK_SRC_SDKVERSION_H_

namespace jw_chat {

constexpr char kSdkVersionText[] = "v2.1.9 2021.04.14";

}  // namespace jw_chat

#endif  // CHAT_SDK_SRC_SDKVERSION_H_
