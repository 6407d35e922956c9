// The default plug-in's own answer codes and its waits between attempts.
#ifndef PLUGINS_AMBREL_AMBREL_CODES_H_
#define PLUGINS_AMBREL_AMBREL_CODES_H_

namespace ems {

// Codes of the engine's own failures.
enum AmbrelCode {
  kExtensionFolderMissing = 1007,
  kExtensionsRootMissing = 1008,
  kExtensionDownloadFailed = 1009,
  kProxyAnswerUnusable = 1010,
  kEmptyDownloadParameter = 1012,
  kLocalPagesUnusable = 1013,
  kAppConfigMissing = 1014,
  kAppConfigIncomplete = 1015,
  kModulePathUnavailable = 1016,
  kManifestWithoutUpdateUrl = 1017,
  kPackageDownloadFailed = 1020,
  kPackageMd5Mismatch = 1021,
  kPackageUnpackFailed = 1022,
  kResourceFileNotOpened = 1023,
  kPackageContentMissing = 1024,
  kJobAlreadyRunning = 1025,
  kFolderNotFound = 1026,
  kBackupFailed = 1031,
  kFileNotDeleted = 1032,
  kDownloadFolderNotCreated = 1033,
  kEmptyServiceAnswer = 1034,
  kRestartFailed = 1035,
  kNothingToCancel = 1036,
  kCancelled = 1037,
  kDoodlePathRefused = 1038,
  kDoodleRemoveNotQueued = 1039,
  kDoodleWriteNotQueued = 1040,
};

// Waits between download attempts.
constexpr int kExtensionRetryWaitMs = 20000;
constexpr int kUpgradeRetryWaitMs = 10000;
constexpr int kUnzipRetryWaitMs = 1000;

}  // namespace ems

#endif  // PLUGINS_AMBREL_AMBREL_CODES_H_
