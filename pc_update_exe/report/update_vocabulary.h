// The numbered vocabularies of the update reports and their texts.
#ifndef PC_UPDATE_EXE_REPORT_UPDATE_VOCABULARY_H_
#define PC_UPDATE_EXE_REPORT_UPDATE_VOCABULARY_H_

#include <string>

enum UpdateWorkStatus {
  kWorkSuccess = 0,
  kWorkFail = 1,
  kWorkWip = 2,
};

enum UpdatePhasesName {
  kPhaseStartApp = 0,
  kPhaseReqUpdate = 1,
  kPhaseDownload = 2,
  kPhaseInstall = 3,
  kPhaseExitApp = 4,
};

enum UpdateWorkFlow {
  kFlowUpdate = 0,
  kFlowRequest = 1,
  kFlowTask = 2,
};

enum UpdateStatusErrors {
  kCodeSuccess = 0,
  kCodeFail = 1,
  kCodeWip = 2,
  kCodeIllegPara = 3,
  kCodeNetError = 4,
  kCodeIllegJson = 5,
  kCodeMd5Mism = 6,
  kCodeRepfileF = 7,
  kCodeUnzipF = 8,
  kCodeAppInitF = 9,
  kCodeNoDisk = 10,
  kCodeUCancel = 11,
  kCodeUClose = 12,
  kCodeRetry = 13,
  kCodeNullPtr = 14,
  kCodeNoFileDir = 15,
  kCodeNoNewV = 16,
  kCodeNoMutiDir = 17,
  kCodeSysCallF = 18,
  kCodeCopyF = 19,
  kCodeMergeF = 20,
  kCodeUnknown = 21,
};

// Each gives "" and logs "<Name> errorinput status = <n>" for a number
// outside its table.
std::string UpdateWorkStatusToString(int status);
std::string UpdatePhasesNameToString(int phase);
std::string UpdateWorkFlowToString(int flow);
std::string UpdateStatusErrorsToString(int code);

#endif  // PC_UPDATE_EXE_REPORT_UPDATE_VOCABULARY_H_
