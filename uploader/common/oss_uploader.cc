/*
 * Puts local files into object storage and signs download URLs with the credentials of the last
 * SetParams. Call Start first, then SetParams before each batch of work. No client is kept: the
 * puts and the signing each build one through Client, so new credentials take effect on the next
 * call.
 */
#include "uploader/common/oss_uploader.h"

#include <atomic>

#include "platform/base/clock.h"

namespace upload {

namespace {

std::atomic<bool> g_start_fails{false};

const char kAuthorHeader[] = "x-oss-meta-author: oss";

}  // namespace

OssUploader::OssUploader(const platform::oss::ClientConfiguration& configuration)
    : configuration_(configuration) {
  if (!configuration_.clock)
    configuration_.clock = platform::base::SystemClock();
}

OssUploader::~OssUploader() {
  // Only an uploader whose own Start succeeded shuts the SDK down.
  if (started_)
    platform::oss::ShutdownSdk();
}

bool OssUploader::Start() {
  if (started_)
    return true;
  // Checked after started_, so the seam does not affect an uploader that is already running.
  if (g_start_fails)
    return false;
  started_ = platform::oss::InitializeSdk();
  return started_;
}

void OssUploader::SetStartFailsForTesting(bool fails) {
  g_start_fails = fails;
}

void OssUploader::SetParams(const OssCredentials& credentials) {
  credentials_ = credentials;
}

platform::oss::OssClient OssUploader::Client() const {
  return platform::oss::OssClient(credentials_.endpoint, credentials_.access_key_id,
                                  credentials_.access_key_secret, credentials_.security_token,
                                  configuration_);
}

bool OssUploader::PutObjectFromFile(const std::string& key,
                                    const std::string& path,
                                    platform::oss::OssOutcome* outcome) const {
  platform::oss::OssOutcome result =
      Client().PutObjectFromFile(credentials_.bucket, key, path, {kAuthorHeader});
  if (outcome)
    *outcome = result;
  return result.ok;
}

bool OssUploader::PutObjectFromFd(const std::string& key,
                                  int fd,
                                  platform::oss::OssOutcome* outcome) const {
  platform::oss::OssOutcome result =
      Client().PutObjectFromFd(credentials_.bucket, key, fd, {kAuthorHeader});
  if (outcome)
    *outcome = result;
  return result.ok;
}

std::string OssUploader::GenerateOssUrl(const std::string& key) const {
  // The expiry is in whole seconds: a clock at 1700000000000 ms gives 1700000000 + 1036800 =
  // 1701036800.
  int64_t now_s = configuration_.clock->NowMs() / 1000;
  return Client().GenerateSignedGetUrl(credentials_.bucket, key, now_s + kSignedUrlLifetimeS);
}

}  // namespace upload
