// The storage client of an upload run: credentials set before each attempt,
// the put of a local file and the signed address of a stored object.
#ifndef UPLOADER_COMMON_OSS_UPLOADER_H_
#define UPLOADER_COMMON_OSS_UPLOADER_H_

#include <cstdint>
#include <string>

#include "platform/oss/oss_client.h"
#include "uploader/common/upload_protocol.h"

namespace upload {

class OssUploader {
 public:
  // Signed URLs stay valid this long: twelve days.
  static constexpr int64_t kSignedUrlLifetimeS = 1036800;

  // |configuration| gives the time-outs, the CA bundle and the clock of the
  // Date header and of the signed URL's expiry.
  explicit OssUploader(const platform::oss::ClientConfiguration& configuration);
  ~OssUploader();

  OssUploader(const OssUploader&) = delete;
  OssUploader& operator=(const OssUploader&) = delete;

  // Starts the storage layer; false when it cannot start (the program then
  // ends). Stopped again by the destructor.
  bool Start();
  // Test seam: while set, Start fails.
  static void SetStartFailsForTesting(bool fails);

  // Replaces every field with a new grant.
  void SetParams(const OssCredentials& credentials);

  // PUT of the file with "x-oss-meta-author: oss"; true on a 2xx answer.
  // |outcome| (may be null) receives the service's answer.
  bool PutObjectFromFile(const std::string& key,
                         const std::string& path,
                         platform::oss::OssOutcome* outcome = nullptr) const;
  // The same for a descriptor the caller opened.
  bool PutObjectFromFd(const std::string& key,
                       int fd,
                       platform::oss::OssOutcome* outcome = nullptr) const;

  // A signed GET URL of |key| that expires kSignedUrlLifetimeS from now; empty
  // when it cannot be signed.
  std::string GenerateOssUrl(const std::string& key) const;

  const std::string& endpoint() const { return credentials_.endpoint; }
  const std::string& bucket() const { return credentials_.bucket; }
  const std::string& expiration() const { return credentials_.expiration; }

 private:
  platform::oss::OssClient Client() const;

  platform::oss::ClientConfiguration configuration_;
  OssCredentials credentials_;
  bool started_ = false;
};

}  // namespace upload

#endif  // UPLOADER_COMMON_OSS_UPLOADER_H_
