// A stand-in for the updater Prandel, installed as <program folder>/Prandel by
// tests. It is a compiled program because the client checks the image of the
// process that sends it a notice.
//
// Every run appends its arguments (argv[1..] joined by blanks) as one line to
// <data folder>/prandel_runs.txt, the data folder being the value of
// "--path=". A manual check (--mode=manual --action=checkupdate) numbered n
// from 0 then sends the bytes of <data folder>/prandel_notice_<n>.json, when
// that file exists, as a notice to the client's window ("marovel", the text
// of <data folder>/prandel_title.txt), and appends the window's answer to
// <data folder>/prandel_answers.txt.
//
// Like the updater, a run other than a task run holds the named lock
// "Prandel" while it runs; a run that finds it held ends at once with 255 and
// sends nothing. An automatic check (--mode=auto --action=checkupdate) waits
// while <data folder>/prandel_hold_auto exists (at most 60 s) and sends nothing.
//
// "--send-close=<title>" only asks the client's window of that title to close;
// with "--window-class=<class>" after it, the window of that class instead.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/os/named_lock.h"
#include "platform/os/window_channel.h"

namespace {

std::string ReadFile(const std::string& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  *found = in.good();
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void AppendLine(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  const std::string text = line + "\n";
  // One write: concurrent runs never interleave inside a line.
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

int CountManualChecks(const std::string& runs_file) {
  bool found = false;
  std::istringstream lines(ReadFile(runs_file, &found));
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    count += line.find("--mode=manual --action=checkupdate") == 0;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const bool of_class = argc == 3 && std::string(argv[2]).compare(0, 15, "--window-class=") == 0;
  if ((argc == 2 || of_class) && std::string(argv[1]).compare(0, 13, "--send-close=") == 0) {
    const std::string title = std::string(argv[1]).substr(13);
    const std::string window_class = of_class ? std::string(argv[2]).substr(15) : "marovel";
    const std::string entry = platform::os::FindWindowEntry(window_class, &title, 5000);
    return platform::os::SendWindowClose(entry, 5000) == 0 ? 0 : 1;
  }
  std::string data_folder;
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.compare(0, 7, "--path=") == 0)
      data_folder = argument.substr(7);
    joined += (i > 1 ? " " : "") + argument;
  }
  if (data_folder.empty())
    return 2;
  const std::string runs_file = data_folder + "/prandel_runs.txt";
  const bool manual_check = joined.find("--mode=manual --action=checkupdate") == 0;
  const bool auto_check = joined.find("--mode=auto --action=checkupdate") == 0;
  const int check_number = manual_check ? CountManualChecks(runs_file) : -1;
  // Taken before the run is recorded: a recorded run holds the lock.
  std::unique_ptr<platform::os::NamedLock> lock;
  const bool alone = platform::os::NamedLock::Create("Prandel", &lock) == 0 && lock->TryLock() == 0;
  AppendLine(runs_file, joined);
  if (!alone)
    return 255;
  if (auto_check) {
    const std::string hold = data_folder + "/prandel_hold_auto";
    bool held = false;
    for (int i = 0; i < 6000 && (ReadFile(hold, &held), held); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!manual_check)
    return 0;
  bool found = false;
  const std::string notice =
      ReadFile(data_folder + "/prandel_notice_" + std::to_string(check_number) + ".json", &found);
  if (!found)
    return 0;
  const std::string title = ReadFile(data_folder + "/prandel_title.txt", &found);
  const std::string entry = platform::os::FindWindowEntry("marovel", &title, 5000);
  const int answer = platform::os::SendWindowCopyData(entry, 0, notice, 5000);
  AppendLine(data_folder + "/prandel_answers.txt", std::to_string(answer));
  return 0;
}
