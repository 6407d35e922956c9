// UI texts with positional arguments ("%1%", "%2%") from UI.json and the
// skins. The texts are data that ships beside the program, so a text whose
// placeholders do not fit the arguments must not end the process (it may be
// formatted on the upgrade worker in the middle of an install).
#ifndef PC_UPDATE_EXE_UI_UI_TEXT_FORMAT_H_
#define PC_UPDATE_EXE_UI_UI_TEXT_FORMAT_H_

#include <string>
#include <vector>

namespace ui {

// |pattern| with its placeholders filled from |arguments|; the raw pattern
// when it cannot be parsed or expects another number of arguments.
std::string FormatUiText(const std::string& pattern, const std::vector<std::string>& arguments);

}  // namespace ui

#endif  // PC_UPDATE_EXE_UI_UI_TEXT_FORMAT_H_
