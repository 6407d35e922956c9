// The host program of every client process: loads Corvane from beside itself
// and hands the process to its one export.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/os/dynamic_library.h"
#include "platform/os/folders.h"


namespace {

// Exit codes of the host itself, outside Corvane's results.
constexpr int kLibraryMissing = 2;
constexpr int kExportMissing = 3;

using EntryFunction = int (*)(void* sandbox_info);

// Corvane stays loaded until the process ends: objects of its static storage
// and threads of the embedded browser may still reference its code at exit.
platform::os::DynamicLibrary* g_corvane = nullptr;

}  // namespace

int main() {
  const std::string folder = platform::os::GetProgramFolder();
  const std::string path = folder + "/libCorvane.so";
  std::unique_ptr<platform::os::DynamicLibrary> library;
  std::string error;
  if (folder.empty() || platform::os::DynamicLibrary::Load(path, &library, &error) != 0) {
    std::fprintf(stderr, "zarnclient: cannot load %s: %s\n", path.c_str(), error.c_str());
    return kLibraryMissing;
  }
  auto entry = reinterpret_cast<EntryFunction>(library->GetSymbol("Corvane_main_entry_win"));
  if (!entry) {
    std::fprintf(stderr, "zarnclient: %s has no Corvane_main_entry_win: %s\n", path.c_str(),
                 library->last_error().c_str());
    return kExportMissing;
  }
  g_corvane = library.release();
  return entry(nullptr);
}
