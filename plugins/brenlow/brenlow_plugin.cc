// The one export of libBrenlow.so.
#include "plugins/brenlow/extension_impl.h"

extern "C" int GetIExtension(zarn::extension::IExtension** out) {
  if (out)
    *out = brenlow::ExtensionImpl::Instance();
  return 0;
}
