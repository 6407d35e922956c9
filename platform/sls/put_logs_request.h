// The PutLogs request of the log service's HTTP API: body compression,
// Content-MD5 and the request signature. The producer builds requests with it;
// the test sink checks them with the same rules.
#ifndef PLATFORM_SLS_PUT_LOGS_REQUEST_H_
#define PLATFORM_SLS_PUT_LOGS_REQUEST_H_

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace sls {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "/logstores/<logstore>/shards/lb".
std::string PutLogsResource(const std::string& logstore);

// zlib deflate of |raw|; false on failure.
bool DeflateBody(const std::string& raw, std::string* compressed);
// Inflates into exactly |raw_size| bytes; false on failure or another size.
bool InflateBody(const std::string& compressed, size_t raw_size, std::string* raw);

// Upper-case hexadecimal MD5 of the body.
std::string ContentMd5(const std::string& body);

// base64(HMAC-SHA1(access_key, text to sign)) over: the method, Content-MD5,
// Content-Type and Date lines, the "x-log-"/"x-acs-" headers lower-cased and
// sorted as "name:value" lines, and the resource.
std::string SignRequest(const std::string& access_key, const std::string& method,
                        const HeaderList& headers, const std::string& resource);

// Every header of one PutLogs request, Authorization included.
HeaderList BuildPutLogsHeaders(const std::string& access_id, const std::string& access_key,
                               const std::string& logstore, const std::string& compressed_body,
                               size_t raw_size, const std::string& date);

// RFC 1123 date of now in GMT.
std::string HttpDateNow();

}  // namespace sls
}  // namespace platform

#endif  // PLATFORM_SLS_PUT_LOGS_REQUEST_H_
