// A shared object carrying a version record, for the record reader's tests.
#include "platform/os/version_record.h"

ZARN_VERSION_RECORD("file_version=4.3.2.1\0class_name=marovel\0malformed\0=x");

extern "C" int VersionRecordTestLibraryLoaded() {
  return 1;
}
