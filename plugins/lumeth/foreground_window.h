// Where the user works now: the top-left corner of the active window when a
// window manager publishes one (_NET_ACTIVE_WINDOW), else the cursor.
#ifndef PLUGINS_LUMETH_FOREGROUND_WINDOW_H_
#define PLUGINS_LUMETH_FOREGROUND_WINDOW_H_

#include <QPoint>

namespace lumeth {

// On the GUI thread.
QPoint ForegroundWindowTopLeft();

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_FOREGROUND_WINDOW_H_
