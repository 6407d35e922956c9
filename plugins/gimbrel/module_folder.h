#ifndef PLUGINS_GIMBREL_MODULE_FOLDER_H_
#define PLUGINS_GIMBREL_MODULE_FOLDER_H_

#include <string>

namespace gimbrel {

// The folder of the library that holds this code, ending in '/'; the empty
// text when the loader cannot tell. The chat SDK writes its logs below it.
std::string ModuleFolder();

// A path cut after its last '/', so that it ends with '/'; "" without one.
std::string FolderOfPath(const std::string& path);

}  // namespace gimbrel

#endif  // PLUGINS_GIMBREL_MODULE_FOLDER_H_
