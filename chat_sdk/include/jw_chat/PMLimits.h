// The amounts the chat SDK accepts from a peer, shared with its host so that
// the two never disagree: what the SDK hands over within these, the host can
// pass on whole.
#ifndef JW_CHAT_PMLIMITS_H_
#define JW_CHAT_PMLIMITS_H_

#include <cstddef>
#include <cstdint>

namespace jw_chat {

// The most bytes one binary room message may carry. A message travels as
// Base64 text, and text longer than a long-link frame (100 MiB) cannot be sent
// at all: 3/4 of that is the most any sender can send, and a pushed message
// past it did not come from a peer.
constexpr uint32_t kMaxBinaryMessageLength = 104857600 / 4 * 3;

// The most memory the messages of one history (or of one batch of histories)
// may take while they are gathered: each message's struct and its texts, its
// content as the Base64 text it travels in. Twice the largest binary message a
// class page sends in practice, a whiteboard page of a few MiB, so an honest
// answer fits and a lying server cannot grow the process by more. It is also
// the most memory any other decoded answer may take, so that whatever answer
// the SDK hands over, the host passes on whole.
constexpr size_t kMaxHistoryBytes = 16u << 20;

}  // namespace jw_chat

#endif  // JW_CHAT_PMLIMITS_H_
