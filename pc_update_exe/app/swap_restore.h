// During an install the installed client program is moved aside to
// "<client>.old" and a copy of the updater stands in its place, so a client
// start during the install reaches the updater. An install that was killed
// in between leaves that state behind; every start of the updater repairs it
// before anything else.
#ifndef PC_UPDATE_EXE_APP_SWAP_RESTORE_H_
#define PC_UPDATE_EXE_APP_SWAP_RESTORE_H_

#include <string>
#include <vector>

namespace app {

// Looks for <program_folder>/<ProductExe>.old (ProductExe from the
// Prandel.json beside it) that the swap's record names as the very file it
// made; any other file of that name is the user's and is left as it is (a
// record naming another file is dropped when no install runs). When no install
// holds the updater's single-instance lock the recorded file is renamed back
// over the client and the record goes. When this process is the copy
// standing in for the client (|own_path| is the client's path), it then starts
// the restored client detached with |arguments| (argv[0] included) and the run
// ends with 0; if an install holds the lock, it activates the updater's window
// and the run ends with -1. Answers true with |exit_code| set when the run
// ends here; false to go on as usual. |note| gets a line for the log, which
// is not open yet.
bool RestoreInterruptedSwap(const std::string& program_folder,
                            const std::string& own_path,
                            const std::vector<std::string>& arguments,
                            int* exit_code,
                            std::string* note);

}  // namespace app

#endif  // PC_UPDATE_EXE_APP_SWAP_RESTORE_H_
