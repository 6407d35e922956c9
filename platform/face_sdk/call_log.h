// What tests see of the face-effects SDK layer: every call with its arguments
// and result, and failure codes injected per call name.
#ifndef PLATFORM_FACE_SDK_CALL_LOG_H_
#define PLATFORM_FACE_SDK_CALL_LOG_H_

#include <string>
#include <vector>

namespace platform {
namespace face_sdk {

struct CallRecord {
  std::string name;
  std::vector<double> numbers;  // numeric arguments, in order; handles and buffers left out
  std::string text;             // a text argument (the model path), if any
  int result = 0;
};

std::vector<CallRecord> GetCallLog();
void ClearCallLog();
// The next calls of |name| fail with |code| (0 clears it).
void SetFailure(const std::string& name, int code);
void ClearFailures();
// Whether st_mobile_set_sse_only(1) was called since the last ClearCallLog.
bool IsSseOnly();

// Used by the calls themselves.
int InjectedFailure(const std::string& name);
void RecordCall(CallRecord record);

}  // namespace face_sdk
}  // namespace platform

#endif  // PLATFORM_FACE_SDK_CALL_LOG_H_
