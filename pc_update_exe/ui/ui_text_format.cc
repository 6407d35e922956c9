#include "pc_update_exe/ui/ui_text_format.h"

#include <boost/format.hpp>

namespace ui {

std::string FormatUiText(const std::string& pattern, const std::vector<std::string>& arguments) {
  // With every error bit off boost::format reports a bad pattern or a
  // placeholder count that does not fit through its state, never by throwing.
  boost::format format;
  format.exceptions(boost::io::no_error_bits);
  format.parse(pattern);
  if (format.expected_args() != static_cast<int>(arguments.size()))
    return pattern;
  for (const std::string& argument : arguments)
    format % argument;
  if (format.remaining_args() != 0)
    return pattern;
  return format.str();
}

}  // namespace ui
