#include "installer/fuzz/installer_fuzz_target.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "installer/bexley/bexley_folders.h"
#include "installer/sorbel/folder_paths.h"
#include "installer/sorbel/install_event_report.h"
#include "installer/sorbel/install_upload.h"
#include "platform/installer/installer_stack.h"
#include "platform/os/desktop_user.h"

#define INSTALLER_EXPORT_DECL(name)                                                              \
  extern "C" void name(void*, int, char16_t*, platform::installer::StackEntry**,                 \
                       platform::installer::ExtraParameters*)
INSTALLER_EXPORT_DECL(Log);
INSTALLER_EXPORT_DECL(fileWrite);
INSTALLER_EXPORT_DECL(getFolderPath);
INSTALLER_EXPORT_DECL(init);
INSTALLER_EXPORT_DECL(pingback);
INSTALLER_EXPORT_DECL(uploadlog);
INSTALLER_EXPORT_DECL(doUpload);
INSTALLER_EXPORT_DECL(GetFolderPath);

namespace {

using platform::installer::StackEntry;

void RecordDropped(const std::string&) {}

// A user database that knows one user at a fixed home, and sources that always find them.
class OneUser : public platform::os::UserDatabase {
 public:
  bool FindByUid(uid_t uid, platform::os::UserRecord* record) const override {
    record->uid = uid;
    record->name = "fuzz";
    record->home = "/nonexistent/fuzz-home";
    return true;
  }
};

// In memory where the system has such a folder: every input truncates the files there, which
// on a busy disk took more time than the export itself.
char g_scratch[] = "/dev/shm/zarn_installer_fuzz_XXXXXX";

// The scratch folder holds only files the exports wrote there.
void RemoveScratch() {
  if (DIR* folder = opendir(g_scratch)) {
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.')
        unlink((std::string(g_scratch) + "/" + entry->d_name).c_str());
    }
    closedir(folder);
  }
  rmdir(g_scratch);
}

// No upload leaves the process: the run gets no signed URL.
std::string UploadDropped(const sorbel::InstallReport&) {
  return std::string();
}

// The running processes, listed once: the walk over /proc reads every process's command line
// and took most of each doUpload input's time on a busy machine. The list does not depend on
// the input.
std::set<std::string> ProcessNamesOnce() {
  static const std::set<std::string> names = sorbel::CollectProcessNames();
  return names;
}

// Files go to a folder of our own (TMPDIR, and the one path fileWrite gets), records to nowhere.
void SetUpOnce() {
  static bool done = false;
  if (done)
    return;
  done = true;
  // No chdir: libFuzzer reads its corpus by relative paths after the first input.
  if (!mkdtemp(g_scratch)) {
    std::strcpy(g_scratch, "/tmp/zarn_installer_fuzz_XXXXXX");
    if (!mkdtemp(g_scratch))
      abort();
  }
  atexit(&RemoveScratch);
  setenv("TMPDIR", g_scratch, 1);
  static const OneUser users;
  static platform::os::DesktopUserSources sources;
  sources.users = &users;
  sources.active_seat_user = [](uid_t* uid) { return *uid = 1000, true; };
  sources.display_owner = [](uid_t* uid) { return *uid = 1000, true; };
  sources.own_session_user = [](uid_t* uid) { return *uid = 1000, true; };
  sorbel::SetDesktopUserSourcesForTesting(&sources);
  bexley::SetDesktopUserSourcesForTesting(&sources);
  sorbel::SetRecordSenderForTesting(&RecordDropped);
  sorbel::SetLogUploadForTesting(&UploadDropped);
  sorbel::SetProcessNamesForTesting(&ProcessNamesOnce);
}

std::string OutPath() {
  return std::string(g_scratch) + "/fuzz_out.txt";
}

int RegisterNothing(void*, platform::installer::PluginCallback) {
  return 1;
}

}  // namespace

int FuzzInstallerExports(const uint8_t* data, size_t size) {
  SetUpOnce();
  if (size < 2)
    return 0;
  static const int kSizes[] = {1, 2, 3, 16, 64, 260, 1024, 8192};
  const int string_size = kSizes[data[0] % 8];
  const uint8_t which = data[1];
  data += 2;
  size -= 2;

  StackEntry* top = nullptr;
  // Items: a length byte, then that many UTF-16 units (two bytes each), while data lasts.
  int depth = 0;
  while (size > 0 && depth < 16) {
    size_t units = data[0];
    data += 1;
    size -= 1;
    units = std::min(units, size / 2);
    StackEntry* entry = platform::installer::AllocEntry(string_size);
    const size_t kept = std::min(units, static_cast<size_t>(string_size - 1));
    for (size_t i = 0; i < kept; ++i)
      entry->text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    data += 2 * units;
    size -= 2 * units;
    entry->next = top;
    top = entry;
    ++depth;
  }

  platform::installer::ExtraParameters extra{};
  extra.RegisterPluginCallback = &RegisterNothing;
  using Export = void (*)(void*, int, char16_t*, StackEntry**,
                          platform::installer::ExtraParameters*);
  static const Export kExports[] = {&Log,       &fileWrite, &getFolderPath, &init,
                                    &pingback,  &uploadlog, &doUpload,      &GetFolderPath};
  const Export entry = kExports[which % 8];
  if (entry == &fileWrite) {
    // The path is always ours: the stack's texts go into the file, never choose it. A path that
    // does not fit whole stays empty, since a cut one would name another file.
    StackEntry* path = platform::installer::AllocEntry(string_size);
    const std::string out = OutPath();
    if (static_cast<int>(out.size()) < string_size) {
      for (size_t i = 0; i < out.size(); ++i)
        path->text[i] = static_cast<char16_t>(out[i]);
    }
    path->next = top;
    top = path;
  }
  char16_t variables[16] = {};
  entry(nullptr, string_size, variables, (which & 0x80) ? nullptr : &top, &extra);

  std::set<StackEntry*> seen;
  while (top) {
    if (!seen.insert(top).second ||
        platform::installer::BoundedLength(top->text, string_size) >= string_size)
      abort();
    StackEntry* next = top->next;
    platform::installer::FreeEntry(top);
    top = next;
  }
  // Keep the scratch files from growing for the whole run.
  truncate((std::string(g_scratch) + "/qebzx_install_upload.log").c_str(), 0);
  truncate(OutPath().c_str(), 0);
  return 0;
}
