// A private PulseAudio daemon for capture and playback tests: its own runtime
// folder, socket and log, two null sinks and a null source, and any modules a
// test adds (a pipe source fed from a FIFO, say). Clients in this process
// reach it through PULSE_SERVER, which Start sets and the destructor restores.
#ifndef TESTING_PULSE_PULSE_AUDIO_DAEMON_H_
#define TESTING_PULSE_PULSE_AUDIO_DAEMON_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/support/temp_folder.h"

namespace zarn_testing {

// Names of the default devices.
constexpr char kPulseSpeakerSink[] = "zarn_speaker";
constexpr char kPulseHeadsetSink[] = "zarn_headset";
constexpr char kPulseNullSource[] = "zarn_microphone";

class PulseAudioDaemon {
 public:
  PulseAudioDaemon();
  ~PulseAudioDaemon();
  PulseAudioDaemon(const PulseAudioDaemon&) = delete;
  PulseAudioDaemon& operator=(const PulseAudioDaemon&) = delete;

  // Starts the daemon with the default modules, then |extra_lines| of its
  // script language, and waits (at most ten seconds) until it answers. False
  // when it does not; log() says why.
  bool Start(const std::vector<std::string>& extra_lines = {});
  // Ends the daemon (SIGTERM, then SIGKILL after five seconds) and reaps it.
  void Stop();

  // "unix:<socket>", the value of PULSE_SERVER while it runs.
  const std::string& server() const { return server_; }
  // A path inside the daemon's private folder, for FIFOs and such.
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  // Runs pactl against the daemon (at most ten seconds); its exit code.
  int Pactl(const std::vector<std::string>& arguments) const;
  std::string log() const { return folder_.ReadFile("daemon.log"); }
  // The daemon's process, for a test that stops it answering (SIGSTOP).
  pid_t pid() const { return pid_; }

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
  std::unique_ptr<ScopedEnvironment> environment_;
  std::string server_;
};

}  // namespace zarn_testing

#endif  // TESTING_PULSE_PULSE_AUDIO_DAEMON_H_
