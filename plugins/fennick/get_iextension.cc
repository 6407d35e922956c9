// The plug-in's one export.
#include "plugins/fennick/extension_impl.h"

namespace {

fennick::ExtensionImpl g_extension;

}  // namespace

extern "C" int GetIExtension(zarn::extension::IExtension** out) {
  if (out)
    *out = &g_extension;
  return 0;
}
