// A second process for the recovery tests: saves the records given on its
// command line through the store on worker 0, writes a marker file once worker
// 0 has run every write, then waits to be killed.
//   recovery_store_writer <process type> <extension id> <marker> <key> <data> ...
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/extension/crash_recovery/extension_crash_recovery_delegate_impl.h"
#include "src/vorla_extension_system/thread/thread_manager.h"

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 4) % 2 != 0)
    return 2;
  auto* threads = vorla_extension::thread::ThreadManager::GetInstance();
  threads->Start(1);
  platform::cef::RefPtr<Corvane::ExtensionCrashRecoveryDelegateImpl> delegate(
      new Corvane::ExtensionCrashRecoveryDelegateImpl(threads));
  delegate->Init(argv[1]);
  std::string id = argv[2];
  auto* store = delegate->GetPersistentStore(id.c_str(), static_cast<int>(id.size()));
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string key = argv[i], data = argv[i + 1];
    if (!store->Save(key.c_str(), static_cast<int>(key.size()), data.c_str(),
                     static_cast<int>(data.size()))) {
      return 3;
    }
  }
  std::string marker = argv[3];
  threads->PostTask(0, [marker] {
    if (FILE* file = std::fopen(marker.c_str(), "w"))
      std::fclose(file);
  });
  for (;;)
    pause();
}
