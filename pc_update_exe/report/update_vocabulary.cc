/*
 * Maps the report numbers to the texts written into the records. Each public function owns a table
 * and passes it to Lookup, which does the range check and logs a number that has no text. A number
 * is used directly as an index, so the tables must keep the order of the enums in the header.
 */
#include "pc_update_exe/report/update_vocabulary.h"

#include <iterator>

#include "pc_update_exe/util/updater_log.h"

namespace {

// N is deduced from the array, so the bound follows the table's length: for the five phases 4
// gives "exit_app" and 5 gives an empty text.
template <size_t N>
std::string Lookup(const char* const (&table)[N], int value, const char* function) {
  if (value >= 0 && static_cast<size_t>(value) < N)
    return table[value];
  UpdaterLog(kLogError, std::string(function) + " errorinput status = " + std::to_string(value));
  return std::string();
}

}  // namespace

std::string UpdateWorkStatusToString(int status) {
  static const char* const kTexts[] = {"success", "fail", "wip"};
  return Lookup(kTexts, status, "UpdateWorkStatusToString");
}

std::string UpdatePhasesNameToString(int phase) {
  static const char* const kTexts[] = {"start_app", "req_update", "download", "install",
                                       "exit_app"};
  return Lookup(kTexts, phase, "UpdatePhasesNameToString");
}

std::string UpdateWorkFlowToString(int flow) {
  static const char* const kTexts[] = {"update", "request", "task"};
  return Lookup(kTexts, flow, "UpdateWorkFlowToString");
}

std::string UpdateStatusErrorsToString(int code) {
  // "unknown" is the text of code 21, not a fallback for numbers beyond the table.
  static const char* const kTexts[] = {
      "success",   "fail",       "wip",      "illeg_para", "net_error",   "illeg_json",
      "md5_mism",  "repfile_f",  "unzip_f",  "app_init_f", "no_disk",     "u_cancel",
      "u_close",   "retry",      "null_ptr", "no_file_dir", "no_new_v",   "no_muti_dir",
      "sys_call_f", "copy_f",    "merge_f",  "unknown"};
  return Lookup(kTexts, code, "UpdateStatusErrorsToString");
}
