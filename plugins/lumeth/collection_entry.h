// The collection plug-in Tamsin, which lies outside this system: a library
// beside Lumeth's extension folder that feeds frames to the capturers whose
// source is external and follows the capture windows' regions. Lumeth loads
// it when a page asks, installs its own frame input in it and keeps its
// scope entry for the windows. The library stays loaded until the engine's
// uninitialisation, since both stay in use.
#ifndef PLUGINS_LUMETH_COLLECTION_ENTRY_H_
#define PLUGINS_LUMETH_COLLECTION_ENTRY_H_

#include <cstdint>
#include <string>

#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

// Tamsin's region entry: (0, x, y, width, height).
using CollectionScopeEntry = void (*)(int, int, int, int, int);
// Lumeth's frame input that Tamsin calls with I420 frames.
using CollectionFrameInput = void (*)(uint8_t* y, uint8_t* u, uint8_t* v, int y_stride,
                                      int u_stride, int v_stride, int width, int height);

// Lumeth's module path cut before its first "/live/", followed by
// "/Tamsin/1.0.0.0/libTamsin.so"; without "/live/" the whole path is
// followed by it.
std::string GetCollectionPath(const std::string& module_path);

// The page method LiveLoadCollectionEntry.
void OnCallMethod_LiveLoadCollectionEntry(const std::string& params,
                                          zarn::extension::IExtensionMethodCallback* callback);

// The page method RtcLoadCollectionEntry: Tamsin's frame sink becomes the
// collection sink of the RTC capturers.
void OnCallMethod_RtcLoadCollectionEntry(const std::string& params,
                                         zarn::extension::IExtensionMethodCallback* callback);

// The kept scope entry, or null; read by the capture windows.
CollectionScopeEntry KeptCollectionScopeEntry();

// Lets go of Tamsin: it gets a null frame input and the kept entry is
// cleared before the library is released, so that a Tamsin that stays
// loaded never calls into a Lumeth that is gone.
void ReleaseCollectionLibrary();

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_COLLECTION_ENTRY_H_
