// The whole plug-in interface: what the core library and every plug-in build
// against. The order of the virtual operations is part of the contract.
#ifndef ZARN_EXTENSION_ZARN_EXTENSION_H_
#define ZARN_EXTENSION_ZARN_EXTENSION_H_

#include "zarn/extension/extension.h"
#include "zarn/extension/extension_callbacks.h"
#include "zarn/extension/extension_manager.h"

#endif  // ZARN_EXTENSION_ZARN_EXTENSION_H_
