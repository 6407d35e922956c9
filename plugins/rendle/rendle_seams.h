// What the engine reads of the machine, replaceable by tests: the number of
// processors and the program folder.
#ifndef PLUGINS_RENDLE_RENDLE_SEAMS_H_
#define PLUGINS_RENDLE_RENDLE_SEAMS_H_

#include <functional>
#include <string>

namespace rendle {

int ProcessorCount();
std::string ProgramFolder();

// Null restores the machine's own answer.
void SetProcessorCountForTesting(std::function<int()> count);
void SetProgramFolderForTesting(std::function<std::string()> folder);

}  // namespace rendle

#endif  // PLUGINS_RENDLE_RENDLE_SEAMS_H_
