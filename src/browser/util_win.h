// The client's operating-system helpers: program paths, versions, texts,
// processes and the few screen values the host needs. Texts are UTF-8.
#ifndef SRC_BROWSER_UTIL_WIN_H_
#define SRC_BROWSER_UTIL_WIN_H_

#include <sys/types.h>

#include <string>

#include "platform/base/clock.h"

class QScreen;
class QWidget;

namespace Corvane {

// Compares two four-part dotted versions part by part as decimal integers (the
// leading digits of each part; none counts 0): -1, 0 or 1. 0 as well when
// either text does not have exactly four parts.
int CompareVersion(const std::string& a, const std::string& b);

// The file version of a binary's version record: four numbers joined by dots;
// "0.0.0.0" for an empty path; empty for a file without a readable record.
std::string GetFileVersion(const std::string& path);
// The host program's file version; "0.0.0.0" when it carries none.
std::string GetModuleFileVersion();
// The host program's window class name (string resource 103); empty without.
std::string LoadWindowClassName();

// Full path of the host program's executable.
std::string GetModulePath();
// The part of |path| after its last '/' (or, without one, its last '\\');
// empty when it has neither.
std::string GetExeFileName(const std::string& path);
std::string GetExeFileName();
// The part before that separator; empty when it has neither.
std::string GetExeDir(const std::string& path);
std::string GetExeDir();

std::string GetLocalAppDataDir();

// Replaces every |from| by |to|, scanning on after each inserted text. An
// empty |from| changes nothing.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to);
// "%2F" -> '/', "%5C" -> '\\', "%3A" -> ':' (upper-case hexadecimal only).
std::string UnescapePathChars(const std::string& text);
// 8 characters from [a-zA-Z0-9], drawn with the system's cryptographic source.
std::string RandomString();

// Processes of this user only.
bool IsProcessExisted(pid_t pid);
// Ends |pid| at once (the whole process: its threads cannot be ended one by
// one here), then waits 500 ms on |clock| as callers expect.
void KillProcessById(pid_t pid,
                     platform::base::Clock* clock = platform::base::SystemClock());
void TerminateProcessThreads(pid_t pid);
// The process's arguments joined by blanks; empty when it cannot be read.
std::string GetProcessCommandLine(pid_t pid);

// A modal box without owner window and with one OK button, shown on the
// application's GUI thread; returns when the user has closed it. Without a
// widget application in the process nothing can be shown: the texts are
// logged instead.
void ShowMessageBox(const std::string& text, const std::string& caption);

// Screens. Rectangles are in the window system's coordinates (Qt's, in
// which a window's geometry is given). A scale factor is the screen's
// effective dots per inch / 96: Qt's device pixel ratio times its logical
// dots per inch / 96, so 1.25 for a desktop set to 120 dpi. Without a GUI
// application nothing knows the screens: factors are 1 and the rest fail.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
struct MonitorInfo {
  ScreenRect monitor;  // the whole screen
  ScreenRect work;     // without panels and docks
};
// The primary screen's factor, computed once a GUI application exists and
// kept from then on.
float GetSystemScaleFactor();
// The factor of the screen nearest to |window|; for null, of the screen
// nearest to the point (10, 10).
float GetWindowScaleFactor(QWidget* window);
// The screen that holds |window| (the primary one for null); false when
// there is none, |info| then unchanged.
bool GetWindowMonitorInfo(QWidget* window, MonitorInfo* info);
// The screen nearest to |rect| and its whole width and height; false when
// there is no screen (|monitor| null).
bool GetMonitorSizeForRect(const ScreenRect& rect, QScreen** monitor, int* width, int* height);
// The primary screen's usable area is wider than high.
bool IsScreenLandscape();

// The drives of this system, its mount points (platform::os::ListMountPoints),
// each followed by a NUL character; empty when they cannot be read.
std::string GetLogicalDriveString();
// The display orientation is not changed here; -1 as for unreadable settings.
int ResetDisplayOrientation();
// "Administrator" means the effective user is root.
bool IsRunAsAdministrator();

}  // namespace Corvane

#endif  // SRC_BROWSER_UTIL_WIN_H_
