/*
 * Finds the folder of the loaded library by asking the dynamic loader which file holds one of its
 * own functions, then cutting off the file name.
 */
#include "plugins/gimbrel/module_folder.h"

#include <dlfcn.h>

namespace gimbrel {

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  return path.substr(0, slash + 1);
}

std::string ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || !info.dli_fname)
    return std::string();
  return FolderOfPath(info.dli_fname);
}

}  // namespace gimbrel
