#ifndef ZARN_EXTENSION_EXTENSION_REPORT_DELEGATE_H_
#define ZARN_EXTENSION_EXTENSION_REPORT_DELEGATE_H_

namespace zarn {
namespace extension {

// Told the result of every send of the remote log service producer.
typedef void (*SendDoneFunction)(const char* config_name,
                                 int result,
                                 unsigned int log_bytes,
                                 unsigned int compressed_bytes,
                                 const char* request_id,
                                 const char* error_message,
                                 const unsigned char* raw_buffer);

// Report records to the remote log service.
class IExtensionReportDelegate {
 public:
  virtual ~IExtensionReportDelegate() {}
  // Sends one record (a JSON object text) to the named logstore.
  virtual int Report(const char* logstore, const char* json) = 0;
  // Answers the id of the registration, 0 when function is null.
  virtual int AddSendCallback(SendDoneFunction function) = 0;
  virtual void RemoveSendCallback(int id) = 0;
};

}  // namespace extension
}  // namespace zarn

#endif  // ZARN_EXTENSION_EXTENSION_REPORT_DELEGATE_H_
