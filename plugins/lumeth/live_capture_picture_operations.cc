// The live capturers' page operations on what is composed into the pushed
// video: the watermark, the RTC, default and ZEGO pictures and their places,
// and the overlay media files.
#include <cstring>
#include <string>
#include <vector>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/live_capture_call.h"

namespace lumeth {

using namespace capture_manager;

namespace {

namespace sdk = VantorMediaSdk;

constexpr int kMaxOverlayIds = 1024;

// The overlay record: the texts copied with their NUL. false when one does
// not fit its field.
bool BuildOverlayRecord(const std::string& file_name,
                        const std::string& title,
                        bool for_add,
                        sdk::OverlayFileRecord* record) {
  if (file_name.size() >= sizeof(record->fileName) || title.size() >= sizeof(record->title))
    return false;
  memset(record, 0, sizeof(*record));
  memcpy(record->fileName, file_name.c_str(), file_name.size() + 1);
  memcpy(record->title, title.c_str(), title.size() + 1);
  if (for_add) {
    static const float kValues[11] = {0, 0, 0, 100, 100, 50, 100, 0, 0, 0, 1};
    memcpy(record->values, kValues, sizeof(kValues));
    record->first = -1;
    record->second = 0;
    record->third = 64;
  }
  return true;
}

// Reads the record of AddOverlayFile and SetOverlayFileInfo; a file name or
// title too long for its field is a parameter error before the SDK sees it.
// false when it answered.
bool ReadOverlayRecord(PageParams& p, bool for_add, sdk::OverlayFileRecord* record) {
  std::string file_name, title;
  p.OptionalText("fileName", &file_name);
  p.OptionalText("title", &title);
  return BuildOverlayRecord(file_name, title, for_add, record);
}

}  // namespace

// The pictures in the stream: they answer code 0.

void LiveCaptureManager::SetWaterMark(const std::string& params, Callback* callback) {
  CapturerCall call("SetWaterMark", params, callback);
  bool water_mark = false;
  call.params().Bool("waterMark", &water_mark);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetWaterMark(water_mark);
  call.Code(0);
}

void LiveCaptureManager::AddRtcVideo(const std::string& params, Callback* callback) {
  CapturerCall call("AddRtcVideo", params, callback);
  std::string stream_id;
  call.params().String("streamId", &stream_id);
  if (!call.Open(*this))
    return;
  if (call.wrap())
    LiveCaptureWrap::AddRtcVideo(stream_id);
  call.Code(0);
}

void LiveCaptureManager::AddDefaultVideo(const std::string& params, Callback* callback) {
  CapturerCall call("AddDefaultVideo", params, callback);
  std::string stream_id;
  int video_type = 0;
  call.params().String("streamId", &stream_id);
  call.params().Int("videoType", &video_type);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SetStudentVideoType(stream_id, video_type);
  call.Code(0);
}

void LiveCaptureManager::AddZegoVideo(const std::string& params, Callback* callback) {
  CapturerCall call("AddZegoVideo", params, callback);
  std::string stream_id;
  call.params().String("streamId", &stream_id);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->AddZegoVideo(stream_id);
  call.Code(0);
}

// A picture's place, 0 to 3, is one for every capturer.

void LiveCaptureManager::SetRtcVideoLocation(const std::string& params, Callback* callback) {
  CapturerCall call("SetRtcVideoLocation", params, callback);
  int location = 0;
  call.params().IntIn("location", 0, 3, &location);
  if (!call.Open(*this))
    return;
  if (call.wrap())
    LiveCaptureWrap::SetRtcVideoLocation(location);
  call.Code(0);
}

void LiveCaptureManager::SetZegoVideoLocation(const std::string& params, Callback* callback) {
  CapturerCall call("SetZegoVideoLocation", params, callback);
  int location = 0;
  call.params().IntIn("location", 0, 3, &location);
  if (!call.Open(*this))
    return;
  if (call.wrap())
    LiveCaptureWrap::SetZegoVideoLocation(location);
  call.Code(0);
}

// Overlay media files: the one "id" finds the capturer and names the file.
// They answer the capturer's result as the code, -1 without a capturer,
// except where said.

void LiveCaptureManager::AddOverlayFile(const std::string& params, Callback* callback) {
  CapturerCall call("AddOverlayFile", params, callback);
  sdk::OverlayFileRecord record;
  const bool fits = ReadOverlayRecord(call.params(), true, &record);
  if (!call.Open(*this))
    return;
  if (!fits)
    return call.FailParams();
  call.Code(call.wrap() ? call.wrap()->AddOverlayFile(record) : -1);
}

void LiveCaptureManager::SetOverlayFileInfo(const std::string& params, Callback* callback) {
  CapturerCall call("SetOverlayFileInfo", params, callback);
  sdk::OverlayFileRecord record;
  const bool fits = ReadOverlayRecord(call.params(), false, &record);
  if (!call.Open(*this))
    return;
  if (!fits)
    return call.FailParams();
  call.Code(call.wrap() ? call.wrap()->SetOverlayFileInfo(call.id(), record) : -1);
}

// Removing and seeking answer 1 with a capturer, 0 without.
void LiveCaptureManager::RemoveOverlayFile(const std::string& params, Callback* callback) {
  CapturerCall call("RemoveOverlayFile", params, callback);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->RemoveOverlayFile(call.id());
  call.Code(call.wrap() ? 1 : 0);
}

void LiveCaptureManager::SeekOverlayFile(const std::string& params, Callback* callback) {
  CapturerCall call("SeekOverlayFile", params, callback);
  float second = 0;
  call.params().Float("second", &second);
  if (!call.Open(*this))
    return;
  if (LiveCaptureWrap* wrap = call.wrap())
    wrap->SeekOverlayFile(call.id(), second);
  call.Code(call.wrap() ? 1 : 0);
}

void LiveCaptureManager::GetOverlayFiles(const std::string& params, Callback* callback) {
  CapturerCall call("GetOverlayFiles", params, callback);
  int first_id = 0, size = 0;
  call.params().Int("fileIds", &first_id);
  call.params().IntIn("size", 1, kMaxOverlayIds, &size);
  if (!call.Open(*this))
    return;
  // The SDK may write |size| ids: it gets room for them.
  std::vector<int> ids(static_cast<size_t>(size), 0);
  ids[0] = first_id;
  call.Code(call.wrap() ? call.wrap()->GetOverlayFiles(ids.data(), size) : -1);
}

void LiveCaptureManager::GetOverlayFileInfo(const std::string& params, Callback* callback) {
  CapturerCall call("GetOverlayFileInfo", params, callback);
  if (!call.Open(*this))
    return;
  sdk::OverlayFileRecord record;
  memset(&record, 0, sizeof(record));
  call.Code(call.wrap() ? call.wrap()->GetOverlayFileInfo(call.id(), &record) : -1);
}

void LiveCaptureManager::PauseOverlayFile(const std::string& params, Callback* callback) {
  CapturerCall call("PauseOverlayFile", params, callback);
  if (!call.Open(*this))
    return;
  call.Code(call.wrap() ? call.wrap()->PauseOverlayFile(call.id()) : -1);
}

void LiveCaptureManager::ResumeOverlayFile(const std::string& params, Callback* callback) {
  CapturerCall call("ResumeOverlayFile", params, callback);
  if (!call.Open(*this))
    return;
  call.Code(call.wrap() ? call.wrap()->ResumeOverlayFile(call.id()) : -1);
}

// Answers -1 for every file.
void LiveCaptureManager::GetOverlayFileStatus(const std::string& params, Callback* callback) {
  CapturerCall call("GetOverlayFileStatus", params, callback);
  if (!call.Open(*this))
    return;
  call.Code(-1);
}

void LiveCaptureManager::SetOverlayConfigFileName(const std::string& params,
                                                  Callback* callback) {
  CapturerCall call("SetOverlayConfigFileName", params, callback);
  std::string file_name;
  call.params().OptionalText("fileName", &file_name);
  if (!call.Open(*this))
    return;
  call.Code(call.wrap() ? call.wrap()->SetOverlayConfigFileName(file_name) : -1);
}

void LiveCaptureManager::SetOverlayMediafileFolder(const std::string& params,
                                                   Callback* callback) {
  CapturerCall call("SetOverlayMediafileFolder", params, callback);
  std::string folder;
  call.params().OptionalText("folderName", &folder);
  if (!call.Open(*this))
    return;
  call.Code(call.wrap() ? call.wrap()->SetOverlayMediafileFolder(folder) : -1);
}

}  // namespace lumeth
