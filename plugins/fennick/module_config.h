// config.json beside the plug-in library: the terminal type and the plug-in's
// version. Read again before each use.
#ifndef PLUGINS_FENNICK_MODULE_CONFIG_H_
#define PLUGINS_FENNICK_MODULE_CONFIG_H_

#include <string>

namespace fennick {

class ModuleConfig {
 public:
  // "terminalType" when it is a text, else "pc".
  static std::string GetTerminalType();
  // "version" when it is a text, else empty.
  static std::string GetVersion();
  // The same readings of a given config.json text.
  static std::string TerminalTypeOf(const std::string& text);
  static std::string VersionOf(const std::string& text);

 private:
  static std::string Load();
};

}  // namespace fennick

#endif  // PLUGINS_FENNICK_MODULE_CONFIG_H_
