// The fields of one update report record and the record's text.
#ifndef PC_UPDATE_EXE_REPORT_RUN_DATA_RECORD_H_
#define PC_UPDATE_EXE_REPORT_RUN_DATA_RECORD_H_

#include <cstdint>
#include <string>

struct RunDataRecord {
  // Header.
  int64_t lid = 1;
  std::string tid;
  std::string guid;
  std::string stime;
  std::string os_ver;
  std::string mem_vol;
  std::string cpu_type;
  // The run.
  int work_status = 0;
  std::string mode;
  std::string cur_ver;
  std::string tar_ver;
  int phase = 0;
  // The status.
  std::string tn;
  int code = 0;
  std::string sys_code;
  std::string desc;
  std::string cost_time;
  int workflow = 1;
  std::string update_method = "unknown";
  // Extra.
  std::string action;
  std::string p_mode;
  std::string path;
  std::string update;
  std::string retry = "no";
};

// The record as one compact JSON line ending in a line feed: every value a
// string except "lid"; numbers outside a vocabulary give empty texts.
std::string BuildRunDataRecordText(const RunDataRecord& record);

#endif  // PC_UPDATE_EXE_REPORT_RUN_DATA_RECORD_H_
