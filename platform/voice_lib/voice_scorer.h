// Scores a recording against the text read (or the words), as the closed library does with its
// installed models: with the tree's own speech engine over the model pack that the session was
// made with. One engine instance per pack, loaded on first use and kept for the process.
#ifndef PLATFORM_VOICE_LIB_VOICE_SCORER_H_
#define PLATFORM_VOICE_LIB_VOICE_SCORER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace voice_lib {

// The result text the session reports: {"result": {"overall": score, ...}} with the engine's
// own result beside the score; an evaluation that heard nothing it could score gives overall 0.
// When the pack cannot be loaded or the text not built, the text holds "error" (which callers
// drop) and names the failure. Once |stop| is set the decode ends within half a second of audio
// and *stopped (when given) is set; the text is then of no use.
std::string ScoreRecording(const std::string& pack,
                           const std::string& text,
                           const std::vector<int16_t>& audio,
                           const std::atomic<bool>* stop = nullptr,
                           bool* stopped = nullptr);

}  // namespace voice_lib
}  // namespace platform

#endif  // PLATFORM_VOICE_LIB_VOICE_SCORER_H_
