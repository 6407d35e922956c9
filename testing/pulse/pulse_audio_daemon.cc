/*
 * Runs a PulseAudio daemon of the test's own as a child process, with its script, socket, log and
 * state all under folder_. Start writes the script, spawns the daemon and asks it through Pactl
 * until it answers; only then does it point PULSE_SERVER at the new socket. Stop restores the
 * environment first and then ends the process.
 */
#include "testing/pulse/pulse_audio_daemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>

#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/wait_until.h"

namespace zarn_testing {
namespace {

// auth-anonymous=1 admits clients without the daemon's cookie, which lies under a HOME that the
// test process does not share.
std::string DefaultScript(const std::string& socket) {
  // .fail: a module that does not load stops the daemon's start, so a
  // fixture never runs with a device missing.
  return ".fail\nload-module module-native-protocol-unix socket=" + socket +
         " auth-anonymous=1\n"
         "load-module module-null-sink sink_name=" + kPulseSpeakerSink +
         " sink_properties=device.description=ZarnSpeaker\n"
         "load-module module-null-sink sink_name=" + kPulseHeadsetSink +
         " sink_properties=device.description=ZarnHeadset\n"
         "load-module module-null-source source_name=" + kPulseNullSource +
         " description=ZarnMicrophone\n";
}

}  // namespace

PulseAudioDaemon::PulseAudioDaemon() = default;

PulseAudioDaemon::~PulseAudioDaemon() {
  Stop();
}

// A second call replaces the running daemon. The extra lines follow the default ones and so fall
// under .fail too: one bad line makes Start return false.
bool PulseAudioDaemon::Start(const std::vector<std::string>& extra_lines) {
  Stop();
  const std::string socket = folder_.Path("native");
  std::string script = DefaultScript(socket);
  for (const std::string& line : extra_lines)
    script += line + "\n";
  const std::string script_path = folder_.WriteFile("daemon.pa", script);
  // The result is ignored because the folders already exist when the daemon is started again.
  mkdir(folder_.Path("runtime").c_str(), 0700);
  mkdir(folder_.Path("state").c_str(), 0700);

  platform::os::SpawnOptions options;
  // "-n" skips the default script and "-F" loads ours. Staying in the foreground keeps pid_ the
  // daemon's own, and the idle time of -1 keeps it from exiting while no client is connected.
  options.argv = {"pulseaudio",
                  "-n",
                  "--daemonize=no",
                  "--exit-idle-time=-1",
                  "--use-pid-file=no",
                  "--disable-shm=yes",
                  "--log-target=file:" + folder_.Path("daemon.log"),
                  "-F",
                  script_path};
  // Nothing of the user's own sound server or its settings is touched.
  options.environment_additions = {{"HOME", folder_.path()},
                                   {"XDG_RUNTIME_DIR", folder_.Path("runtime")},
                                   {"XDG_CONFIG_HOME", folder_.Path("state")},
                                   {"PULSE_RUNTIME_PATH", folder_.Path("runtime")},
                                   {"PULSE_STATE_PATH", folder_.Path("state")}};
  options.die_with_parent = true;
  if (platform::os::SpawnProcess(options, &pid_) != 0) {
    pid_ = -1;
    return false;
  }
  server_ = "unix:" + socket;
  bool ended = false;
  const bool answered = WaitUntil(
      [&] {
        int status = 0;
        // Collects the child if it has exited. pid_ is cleared at once, as the number may be
        // reused and Stop() must not signal a stranger.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          ended = true;
          pid_ = -1;
          return true;  // it gave up: no point waiting longer
        }
        struct stat st;
        // The socket file is checked first to avoid spawning pactl too early; only a successful
        // "info" shows that the server answers.
        return stat(socket.c_str(), &st) == 0 && Pactl({"info"}) == 0;
      },
      std::chrono::milliseconds(10000));
  // An early exit also makes answered true, hence the separate flag.
  if (!answered || ended) {
    Stop();
    return false;
  }
  environment_ = std::make_unique<ScopedEnvironment>();
  environment_->Set("PULSE_SERVER", server_);
  return true;
}

void PulseAudioDaemon::Stop() {
  environment_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Five seconds to leave in good order, then it is killed and waited for again.
    if (platform::os::WaitForProcessExit(pid_, 5000, nullptr) != 0) {
      platform::os::KillProcess(pid_);
      platform::os::WaitForProcessExit(pid_, 5000, nullptr);
    }
  }
  pid_ = -1;
}

// Gives pactl's exit code, or -1 when it could not be run to its end.
int PulseAudioDaemon::Pactl(const std::vector<std::string>& arguments) const {
  platform::os::SpawnOptions options;
  options.argv = {"pactl", "-s", server_.empty() ? "unix:" + folder_.Path("native") : server_};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment_additions = {{"HOME", folder_.path()}};
  int exit_code = -1;
  if (RunChildProcess(options, 10000, &exit_code) != 0)
    return -1;
  return exit_code;
}

}  // namespace zarn_testing
