// The record of the outside tools this plug-in runs, kept in the user's
// runtime folder so that a restarted process can end the leftovers of one that
// crashed, and nothing else. One line per running tool:
//   <owner pid> <owner start> <tool pid> <tool start> <tool path>
// Starts are in clock ticks after boot: with the pid they name one process.
#ifndef PLUGINS_HOLLIN_TOOL_LEDGER_H_
#define PLUGINS_HOLLIN_TOOL_LEDGER_H_

#include <sys/types.h>

#include <string>

namespace hollin {

class ToolLedger {
 public:
  // The ledger of the plug-in for edition |tn| in the runtime folder; a
  // ledger without a file (no runtime folder) records nothing.
  static ToolLedger ForEdition(const std::string& tn);
  explicit ToolLedger(std::string file) : file_(std::move(file)) {}

  const std::string& file() const { return file_; }

  // Adds the line of a tool this process started, and takes it away.
  void Add(pid_t tool, const std::string& path);
  void Remove(pid_t tool);

  // Ends the recorded tools whose owner is gone and that still run as the
  // same process (same start, same program, same user), then keeps only the
  // lines of live owners. Answers how many processes were ended.
  int KillLeftovers();

 private:
  std::string file_;
};

}  // namespace hollin

#endif  // PLUGINS_HOLLIN_TOOL_LEDGER_H_
