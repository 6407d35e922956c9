// What the browser benchmarks share: a private X server, and zarnclient run
// from a temporary program folder with the echo plug-in, pages of the
// benchmark's own, and its log read back.
#ifndef SRC_BROWSER_BENCHMARKS_BENCH_CLIENT_H_
#define SRC_BROWSER_BENCHMARKS_BENCH_CLIENT_H_

#include <sys/types.h>

#include <chrono>
#include <string>

#include "testing/support/temp_folder.h"

namespace bench {

using WallClock = std::chrono::system_clock;

// An Xvfb server on a display it picks itself, ended (by its pid) with the
// object. Started outside the timed part, so that a client start is measured
// without the X server's.
class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Waits at most |timeout_ms| for the server to name its display.
  bool Start(int timeout_ms);
  // ":<n>", or empty before Start succeeded.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class BenchClient {
 public:
  // |library| is the libCorvane.so the program folder gets; |environment| is
  // app.json's "environment" ("test" lets the pages reach the test-only
  // functions and makes the client a development set-up: a DevTools server
  // and the renderer's accessibility tree).
  explicit BenchClient(const std::string& library, const std::string& environment = "test");

  // A file of the local pages (zarn://classroom/<name>).
  void WritePage(const std::string& name, const std::string& contents);
  // The path of a file served as zarn://download/<name>; its folder exists.
  std::string DownloadPath(const std::string& name);

  // Runs zarnclient on |display| until it ends, at most |timeout_ms|; its exit
  // code, 128 + the signal that ended it, or -1 when it overran (and was
  // killed) or could not start. The logs of earlier runs are removed first, so
  // Log() holds this run's lines only.
  int Run(const std::string& display, int timeout_ms);
  // Run, once more when the first run did not end with 0: Qt WebEngine's
  // browser process rarely dies on its own, which says nothing of what a
  // benchmark measures.
  int RunUntilClean(const std::string& display, int timeout_ms);
  // When Run started the program.
  WallClock::time_point started() const { return started_; }
  // Runs the bare Qt WebEngine view (|bare_view|, a program that loads one
  // page and ends) on |display| with the local page |name| as a file; the
  // time from its start to the end of its page load in |*loaded_ms|. 0 when
  // it loaded the page and ended within |timeout_ms|.
  int RunBareView(const std::string& bare_view, const std::string& name,
                  const std::string& display, int timeout_ms, double* loaded_ms);

  std::string Log() const;
  // The value the page noted as "<key>=<value>"; empty when it did not.
  std::string Note(const std::string& key) const;
  // The time stamp of the first log line that holds |marker|.
  bool LineTime(const std::string& marker, WallClock::time_point* at) const;
  std::string Output() const;

 private:
  zarn_testing::TempFolder folder_;
  std::string program_;
  std::string data_;
  WallClock::time_point started_;
};

// The helpers every benchmark page starts with: note(text) writes
// "seen:<text>" into the client log; call(start) turns an EM callback into a
// promise of "<code> <data>".
extern const char kPageHelpers[];

double Milliseconds(WallClock::duration duration);

}  // namespace bench

#endif  // SRC_BROWSER_BENCHMARKS_BENCH_CLIENT_H_
