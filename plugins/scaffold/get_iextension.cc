/*
 * Exports the library's one static plug-in object; a null out still returns 0.
 */
#include "plugins/scaffold/extension_impl.h"

extern "C" int GetIExtension(zarn::extension::IExtension** out) {
  if (out)
    *out = ExtensionImpl::Instance();
  return 0;
}
