// libHollin.so: the scaffold's extension object over the downloader engine.
#include <memory>

#include "plugins/hollin/downloader_engine.h"
#include "plugins/scaffold/extension_impl.h"

std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  return std::make_unique<ems::DownloaderEngine>();
}
