// The machine facts of the report header, under the names the updater uses.
#ifndef PC_UPDATE_EXE_UTIL_SYSTEM_FACTS_H_
#define PC_UPDATE_EXE_UTIL_SYSTEM_FACTS_H_

#include <string>

#include "src/system_info/system_info.h"

inline std::string GetOSVersion() {
  return util::GetOsVersion();
}
inline std::string GetOSName() {
  return util::GetOSName();
}
inline std::string GetCPUName() {
  return util::GetCpuType();
}
inline double GetTotalMemoryMB() {
  return util::GetTotalMemoryMB();
}

#endif  // PC_UPDATE_EXE_UTIL_SYSTEM_FACTS_H_
