// The texts of the capture windows, by object name. A name without a text
// gives the empty text.
#ifndef PLUGINS_LUMETH_CAPTURE_CAPTIONS_H_
#define PLUGINS_LUMETH_CAPTURE_CAPTIONS_H_

#include <QString>

namespace lumeth {

QString Caption(const char* name);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_CAPTURE_CAPTIONS_H_
