// The wire's fuzz targets, shared by the libFuzzer entry points and the
// corpus replay test of the normal build.
#ifndef QUILLET_FUZZ_WIRE_FUZZ_TARGETS_H_
#define QUILLET_FUZZ_WIRE_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>

namespace jw_chat {
namespace fuzz {

// Turns the kit's log off for the whole process (no line is even formatted).
void SilenceKitLog();

int FuzzLoginResp(const uint8_t* data, size_t size);
int FuzzRecvRoomBinMessage(const uint8_t* data, size_t size);
int FuzzTarsSkipAll(const uint8_t* data, size_t size);
// The input is a byte stream; its first byte picks where the stream is cut
// into the chunks the unpacker sees.
int FuzzFrameUnpack(const uint8_t* data, size_t size);
// The first byte picks one of the 21 pushed notice structs; the rest is its
// body, decoded as the notice handlers decode it.
int FuzzNotice(const uint8_t* data, size_t size);
// One history entry text through the entry reader.
int FuzzHistoryEntry(const uint8_t* data, size_t size);
// The first byte picks one of four tasks (batch room data, mute status, live
// statistics, batch binary history); the rest is its answer body, handed to
// the task as the network service would, then the task's end. The request
// must end in exactly one callback (counted in the delivery queue at once,
// checked at its listener batch by batch).
int FuzzTaskAnswer(const uint8_t* data, size_t size);
// The answers of the last inputs wait in the delivery queue until a batch is
// full; this lets them through now and checks that each reached its listener.
void CheckQueuedTaskAnswers();
// A dispatch answer body through the engine's dispatch parser.
int FuzzDispatchAnswer(const uint8_t* data, size_t size);
// A configuration answer body through the engine's configuration parser (and
// its "sdkconfig" reader).
int FuzzConfigAnswer(const uint8_t* data, size_t size);
// The content of the stored report summary, read and rewritten as a failed
// record is stored.
int FuzzStoredSummary(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace jw_chat

#endif  // QUILLET_FUZZ_WIRE_FUZZ_TARGETS_H_
