// What tests use to steer the player library and to read what it was asked.
// Only the test build of the library (kxplayer_scripted) has it. The library
// is one shared object, so a test and a plug-in loaded into the same process
// share these scripts, the call log and the cache.
//
// In the test build, a child process reads a JSON script file named by the environment variable
// KXPLAYER_SCRIPT at the library's first use, with the members
//   "clock_scale": number, "ca_bundle": text, "ca_folder": text,
//   "login_result": int, "login_state": int, "login_state_before_return": bool,
//   "synchronous_stop": bool, "fetch_timeout_ms": int,
//   "url_failures": [{"url": text, "error_type": int, "error_code": int}],
//   "segment_delays": [{"url": text, "delay_ms": int}].
#ifndef PLATFORM_PLAYER_LIB_KXPLAYER_SCRIPT_H_
#define PLATFORM_PLAYER_LIB_KXPLAYER_SCRIPT_H_

#include <cstdint>
#include <string>
#include <vector>

// The library is built with hidden symbols; these are its interface.
#pragma GCC visibility push(default)

namespace kxplayer {
namespace script {

// Back to the defaults: no scripts, an empty call log, clock scale 1.
void Reset();
// Reads a script file as described above; false when it cannot be read.
bool LoadScriptFile(const std::string& path);

// The media clock runs this many times faster than real time (>= 1).
void SetClockScale(double scale);
// Trust settings for https (empty: the system's store).
void SetCaSettings(const std::string& bundle, const std::string& folder);
// Bounds of each fetch (connect and whole transfer).
void SetFetchTimeoutMs(int64_t ms);

// Open answers |result| (< 0) without loading; 0 clears it.
void SetOpenResult(int result);
// Every fetch of |url| (exact) fails with this error, as the player reports it.
void SetUrlFailure(const std::string& url, int error_type, int error_code);
// Every fetch of |url| waits this long first (cut short by a stop).
void SetUrlDelay(const std::string& url, int64_t delay_ms);

// Stop reports JW_PLAYER_STOPPED on the caller's thread before it returns.
void SetSynchronousStop(bool synchronous);

// jw_jwLogin answers |result| and then reports |state| on a library thread;
// with |before_return| the report has finished before jw_jwLogin returns.
void SetLogin(int result, int state, bool before_return);

// The call log: "create <id>", "destroy <id>", "Open <id> <url> <type>
// <start> <autoPlay>", "Play <id>", "Pause <id>", "Stop <id>", "Seek <id>
// <seconds>", "SetSpeed <id> <speed>", "SetVolume <id> <volume>",
// "SetOption <id> <name> <value>", "preload <url> <startPos> <duration>",
// "login <appId> <jwId>", "logout", "user <name> <id>",
// "device <os> <cpu> <type> <memory> <ip>", "cache <folder> <size>".
std::vector<std::string> CallLog();
void ClearCallLog();

// While on, the sound every player hands to its output (interleaved 16-bit
// stereo at 48 kHz, after the tempo change, before the volume) is kept, up to
// a minute; TakeSound hands it over. Turning it on drops what was kept.
void ListenToSound(bool on);
std::vector<int16_t> TakeSound();
// The same in stretches: each flush of an output (a pause, a seek, a new
// Open, a change of speed) ends one; stretches with no sound are left out.
std::vector<std::vector<int16_t>> TakeSoundStretches();

// Threads of the library that run now (players, preloads, login).
int LiveThreadCount();
// Fetches that reached the network (not served by the cache).
int64_t NetworkFetchCount();
// Preload calls the library still holds (queued or running) and the ended
// worker threads of its preload pool not yet joined.
int PreloadRunCount();
// The library's own log lines (decoder warnings), newest last.
std::vector<std::string> Diagnostics();

}  // namespace script
}  // namespace kxplayer

#pragma GCC visibility pop

#endif  // PLATFORM_PLAYER_LIB_KXPLAYER_SCRIPT_H_
