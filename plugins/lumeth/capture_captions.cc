/*
 * Maps object names to fixed texts held in a constant table, which the look-up scans from the top,
 * converting the match from UTF-8 to a QString.
 */
#include "plugins/lumeth/capture_captions.h"

#include <cstring>

namespace lumeth {

namespace {

struct CaptionRow {
  const char* name;
  const char* text;  // UTF-8
};

// The %1 in "label_volume_text" is a QString::arg placeholder and comes back from the look-up
// unfilled.
constexpr CaptionRow kCaptions[] = {
    {"label_live_shot_region", "直播区域截屏"},
    {"label_live_default", "未直播 :kb/s"},
    {"label_record_default", "未录制 —:—:—"},
    {"label_volume", "音量:"},
    {"label_volume_default", "0dB"},
    {"label_volume_text", "%1dB"},
    {"button_fullCamera_text", "摄像头"},
    {"button_normalCamera_text", "还原头像"},
    {"button_shotScreen_text", "截取全屏"},
    {"button_openCamera_text", "打开摄像头"},
    {"button_closeCamera_text", "关闭摄像头"},
    {"button_moveWidget_text", "移动窗口"},
    {"button_scaleWidget_text", "缩放窗口"},
    {"widget_camera_title", "摄像头预览"},
    {"widget_screen_title", "截屏窗口"},
    {"widget_normal", ""},
    {"camera_max", "全屏"},
    {"widget_normal_tip", "还原"},
    {"widget_max_tip", "最大化"},
};

}  // namespace

QString Caption(const char* name) {
  for (const CaptionRow& row : kCaptions) {
    // strcmp compares the characters, not the pointers, so case counts and |name| must not be
    // null.
    if (std::strcmp(row.name, name) == 0)
      return QString::fromUtf8(row.text);
  }
  return QString();
}

}  // namespace lumeth
