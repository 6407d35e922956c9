#include "testing/support/sanitizer_reports.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace zarn_testing {

namespace {

// The name of the module a frame line names, "" when it names none:
// "    #3 0x7f12 (/lib/x86_64-linux-gnu/libc.so.6+0x2a)" (AddressSanitizer,
// unsymbolized), "    #3 f() a.cc:4 (libQt5Core.so.5+0x2a)" (ThreadSanitizer).
std::string FrameModule(const std::string& line) {
  static const std::regex kFrame(R"(^\s*#\d+ .*\(([^()]*)\+0x[0-9a-f]+\)\s*$)");
  std::smatch match;
  if (!std::regex_match(line, match, kFrame))
    return std::string();
  return std::filesystem::path(match[1].str()).filename().string();
}

// True for a frame that counts against the leak: one in a module that is not
// accepted, or in an unloaded module. An address where no module can lie
// (outside the area where the system maps libraries) is where the unwinder
// lost its way inside a library built without frame pointers, not a frame.
bool CountsAsOurs(const std::string& line, const std::vector<std::string>& libraries);

bool Accepted(const std::string& module, const std::vector<std::string>& libraries) {
  for (const std::string& library : libraries) {
    if (!module.empty() && module.compare(0, library.size(), library) == 0)
      return true;
  }
  return false;
}

bool CountsAsOurs(const std::string& line, const std::vector<std::string>& libraries) {
  static const std::regex kAnyFrame(R"(^\s*#\d+ 0x([0-9a-f]+) .*$)");
  std::smatch match;
  if (!std::regex_match(line, match, kAnyFrame))
    return false;
  const std::string module = FrameModule(line);
  if (!module.empty())
    return !Accepted(module, libraries);
  const unsigned long long address = std::stoull(match[1].str(), nullptr, 16);
  return address >= 0x7f0000000000ull && address <= 0x7fffffffffffull;
}


// A ThreadSanitizer report: each stack of a racing access (its header says
// "... of size N ..."), or for a thread never joined the stack that created
// it, must start, below the sanitizer's own frames, in an accepted library;
// a report of another kind is never accepted. A C library function on top
// (strdup allocating, a stream freeing its buffer) acts for its caller, so
// the frame below it decides.
bool ThreadReportIsOurs(const std::vector<std::string>& lines,
                        const std::vector<std::string>& libraries) {
  // A thread never joined is judged by the stack that created it.
  const bool thread_leak =
      !lines.empty() && lines[0].find("ThreadSanitizer: thread leak") != std::string::npos;
  const char* decisive = thread_leak ? " created by " : " of size ";
  bool any_access = false;
  bool in_access = false;
  bool top_seen = false;
  for (const std::string& line : lines) {
    if (line.find(" #") == std::string::npos) {
      in_access = line.find(decisive) != std::string::npos;
      any_access = any_access || in_access;
      top_seen = false;
      continue;
    }
    if (!in_access || top_seen)
      continue;
    const std::string module = FrameModule(line);
    if (module.compare(0, 7, "libtsan") == 0 || module.compare(0, 7, "libc.so") == 0)
      continue;
    top_seen = true;
    if (!Accepted(module, libraries))
      return true;
  }
  return !any_access;
}


// The browser engine's library, whose own allocations below a call of ours
// are its own (see AppendReportsAndFindOurs).
const std::string kEngine = "libQt5WebEngineCore.so";

std::string SuppressionFileFor(bool thread_reports) {
  return thread_reports ? ZARN_RACE_SUPPRESSIONS : ZARN_LEAK_SUPPRESSIONS;
}

}  // namespace

std::vector<std::string> SanitizerReportVariables(const std::string& folder) {
#if defined(__SANITIZE_THREAD__)
  return {"TSAN_OPTIONS=exitcode=0:log_path=" + folder + "/report"};
#elif defined(__SANITIZE_ADDRESS__)
  // symbolize=0: every frame names its module, the only thing the leak
  // filter reads. use_tls=0: this LeakSanitizer reads garbage thread-local
  // ranges of Qt WebEngine's threads and crashes; without them it can only
  // report more, never less.
  return {"LSAN_OPTIONS=exitcode=0:use_tls=0:symbolize=0:log_path=" + folder + "/report"};
#else
  (void)folder;
  return {};
#endif
}

std::string SanitizerReportEnvironment(const std::string& folder) {
  std::string assignments;
  for (const std::string& variable : SanitizerReportVariables(folder)) {
    const size_t equals = variable.find('=');
    assignments += variable.substr(0, equals + 1) + "'" + variable.substr(equals + 1) + "' ";
  }
  return assignments;
}

bool AppendReportsAndFindOurs(const std::string& folder,
                                     const std::vector<std::string>& accepted_libraries,
                                     std::ostream& out) {
  std::string ours;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind("report", 0) != 0)
      continue;
    std::ifstream file(entry.path());
    const size_t ours_before = ours.size();
    std::string line;
    std::string record;
    std::vector<std::string> race;
    std::string error_record;
    bool in_race = false;
    bool in_error = false;
    bool in_leak = false;
    bool indirect = false;
    int frames = 0;
    bool record_ours = false;
    bool loader_allocated = false;
    bool engine_frames_only = true;
    bool engine_owned = false;
    int allocating_frame = 2;
    auto finish = [&]() {
      if (in_leak && record_ours)
        ours += record + "\n";
      record.clear();
      in_leak = false;
      indirect = false;
      frames = 0;
      record_ours = false;
      loader_allocated = false;
      engine_frames_only = true;
      engine_owned = false;
      allocating_frame = 2;
    };
    out << "--- sanitizer report " << entry.path().filename().string() << "\n";
    while (std::getline(file, line)) {
      out << line << "\n";
      // An AddressSanitizer error (a bad access, a bad free) is ours whatever
      // its frames: no library of the lists is allowed to corrupt memory
      // either, and a child started with exitcode=0 would hide it otherwise.
      if (line.find("ERROR: AddressSanitizer:") != std::string::npos) {
        in_error = true;
        error_record.clear();
      }
      if (in_error) {
        error_record += line + "\n";
        if (line.find("SUMMARY: AddressSanitizer:") != std::string::npos) {
          in_error = false;
          ours += error_record;
        }
        continue;
      }
      // So is undefined behaviour that UndefinedBehaviorSanitizer reports.
      if (line.find(": runtime error: ") != std::string::npos) {
        ours += line + "\n";
        continue;
      }
      if (line.find("WARNING: ThreadSanitizer:") != std::string::npos) {
        in_race = true;
        race.clear();
      }
      if (in_race) {
        race.push_back(line);
        if (line.find("SUMMARY: ThreadSanitizer:") != std::string::npos) {
          in_race = false;
          if (ThreadReportIsOurs(race, accepted_libraries)) {
            for (const std::string& kept : race)
              ours += kept + "\n";
          }
        }
        continue;
      }
      const bool starts_leak = line.find("Direct leak of") != std::string::npos ||
                               line.find("Indirect leak of") != std::string::npos;
      if (starts_leak || line.empty())
        finish();
      if (starts_leak) {
        in_leak = true;
        indirect = line.find("Indirect leak of") != std::string::npos;
      }
      if (!in_leak)
        continue;
      record += line + "\n";
      if (line.find(" #") == std::string::npos)
        continue;
      // Memory reachable only from other leaked memory counts against us
      // when our code allocated it (a cycle of our objects is all indirect);
      // what a library allocated inside, while we called it, belongs to the
      // leaked memory that holds it.
      ++frames;
      // Memory the dynamic loader allocated itself (a failed load's error
      // text, kept for dlerror in thread-local storage, which this run does
      // not scan) is judged by that frame alone: the loader keeps no frame
      // pointers, so the frames the fast unwinder finds past it are guesses.
      if (frames == 2 && FrameModule(line).compare(0, 8, "ld-linux") == 0)
        loader_allocated = true;
      if (loader_allocated && frames > 2)
        continue;
      if (engine_owned)
        continue;
      const bool counts = CountsAsOurs(line, accepted_libraries);
      // What the browser engine allocates below a call of ours, in its own
      // frames only, is the engine's: its API hands the caller no heap
      // object to free (pages, views and profiles are made by our own new,
      // so their allocating frame is ours). The engine keeps such memory in
      // its threads' tasks and locals, and drops it when it is torn down
      // while that work is still pending, as when the client closes at once.
      // Any other library on the way (one of ours, the C library, Qt's own
      // libraries) leaves the rule below in force.
      if (!indirect && frames >= 2) {
        if (counts && engine_frames_only && frames > 2 && !record_ours) {
          engine_owned = true;
          continue;
        }
        if (FrameModule(line).compare(0, kEngine.size(), kEngine) != 0)
          engine_frames_only = false;
      }
      // An indirect leak is judged by its allocating frame. The C++ library
      // (a string or container growing) allocates for its caller, so the
      // frame below it decides. When the unwinder found none, the caller
      // keeps no frame pointers, as every frame of ours does in these
      // builds: the memory belongs to whatever leaked block holds it, which
      // is judged on its own.
      if (indirect && frames == 2 && FrameModule(line).compare(0, 9, "libstdc++") == 0) {
        allocating_frame = 3;
        continue;
      }
      if (!indirect || frames <= allocating_frame)
        record_ours = record_ours || counts;
    }
    finish();
    // An error report cut short (the process was killed while writing it).
    if (in_error)
      ours += error_record;
    if (ours.size() > ours_before)
      ours.insert(ours_before, "--- in " + entry.path().filename().string() + "\n");
  }
  if (ours.empty())
    return false;
  out << "--- reports with a frame of ours (or of a library not accepted)\n" << ours;
  return true;
}

std::vector<std::string> AcceptedLibraries() {
  std::vector<std::string> libraries;
#if defined(__SANITIZE_THREAD__)
  std::ifstream file(SuppressionFileFor(true));
#else
  std::ifstream file(SuppressionFileFor(false));
#endif
  std::string line;
  while (std::getline(file, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#')
      continue;
    const size_t end = line.find_last_not_of(" \t\r");
    libraries.push_back(line.substr(start, end - start + 1));
  }
  return libraries;
}

}  // namespace zarn_testing
