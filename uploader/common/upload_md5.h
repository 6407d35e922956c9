#ifndef UPLOADER_COMMON_UPLOAD_MD5_H_
#define UPLOADER_COMMON_UPLOAD_MD5_H_

#include <string>

namespace upload {

// MD5 of |text| as 32 lowercase hex digits; "" for an empty text.
std::string StringMd5(const std::string& text);

// MD5 of a whole file as 32 lowercase hex digits; "" when it cannot be opened.
// The size is taken first; when the bytes read differ from it (a file that
// changes while it is read, or a /proc file whose size is 0), |*read_error| is
// set and the result is "".
std::string FileMd5(const std::string& path, bool* read_error);

}  // namespace upload

#endif  // UPLOADER_COMMON_UPLOAD_MD5_H_
