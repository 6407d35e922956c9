// The numbered parameters of an assessment instance.
#include <cstdlib>
#include <cstring>

#include <string>

#include "lexicon/assess.h"
#include "platform/base/json.h"

namespace mirabel {
namespace {

bool Flag(const char* value) {
  return std::atoi(value) == 1;
}

// Copies a text into its area; false (nothing copied) when it does not fit.
bool CopyText(char* out, size_t size, const char* value) {
  const size_t n = std::strlen(value);
  if (n >= size)
    return false;
  std::memcpy(out, value, n + 1);
  return true;
}

// The info text goes into result texts unchanged, so it must be one JSON value on its own.
// The tree's guarded parse reads it as the only element of an array. That parse tolerates
// comments and ignores what follows a complete value, so a scan first refuses control
// characters other than white space between tokens, a '/' outside the strings and brackets
// that do not pair up: with the brackets paired, nothing can follow the array's own closing
// bracket.
bool IsOneJsonValue(const char* text) {
  bool in_string = false;
  int depth = 0;
  for (const char* p = text; *p; ++p) {
    // JSON's own white space (tab, line feed, carriage return) may stand between tokens;
    // any other control character, and any inside a string, is no JSON.
    if (static_cast<unsigned char>(*p) < 0x20 &&
        (in_string || (*p != '\t' && *p != '\n' && *p != '\r')))
      return false;
    if (in_string) {
      if (*p == '\\' && p[1])
        ++p;
      else if (*p == '"')
        in_string = false;
    } else if (*p == '"') {
      in_string = true;
    } else if (*p == '/') {
      return false;
    } else if (*p == '[' || *p == '{') {
      ++depth;
    } else if (*p == ']' || *p == '}') {
      if (--depth < 0)
        return false;
    }
  }
  if (in_string || depth != 0)
    return false;
  Json::Value wrapped;
  return platform::base::ParseJson("[" + std::string(text) + "]", &wrapped) &&
         wrapped.isArray() && wrapped.size() == 1;
}

}  // namespace


void Assess::Construct() {
  decoder_count_ = 2;
  language_ = 1;
  default_params_ = AssessParams();
  for (AssessParams& p : params_)
    p = default_params_;
}

int Assess::SetParam(int decoder, int id, const char* value) {
  if (id < 0 || id > kAssessLastParam || !value || !*value)
    return -1;
  if (decoder < 0 || decoder >= kAssessParamRecords)
    return -1;
  AssessParams& p = params_[decoder];
  const auto seconds = [&](float fallback) {
    const float v = static_cast<float>(std::atof(value));
    return v < 0 ? fallback : v;
  };
  switch (id) {
    case 0:
      decoder_count_ = std::atoi(value);
      return 0;
    case 1:
      language_ = std::atoi(value);
      return 0;
    case 2:
      ReadHanziList(value, &hanzi_);  // a missing file is logged and changes nothing
      return 0;
    case 3: {
      const float v = static_cast<float>(std::atof(value));
      if (v < 0) {
        p.segmented = 1;
      } else {
        p.max_len = v;
        p.segmented = 0;
      }
      return 0;
    }
    case 4:
      p.end_sil = seconds(5.0f);
      return 0;
    case 5:
      return CopyText(text5_, sizeof text5_, value) ? 0 : -1;
    case 6:
      return CopyText(filler_path_, sizeof filler_path_, value) ? 0 : -1;
    case 7: {
      const int v = std::atoi(value);
      p.filler_mode = (v >= 0 && v <= 5) ? 1 : 2;
      return 0;
    }
    case 8:
      p.end_wait = seconds(5.0f);
      return 0;
    case 9:
      p.recite = Flag(value);
      return 0;
    case 10:
      return CopyText(user_path_, sizeof user_path_, value) ? 0 : -1;
    case 11:
      p.lead_sil = seconds(10.0f);
      return 0;
    case 12: {
      const int v = std::atoi(value);
      p.end_wait_short = v < 0 ? 80 : v;
      return 0;
    }
    case 13: {
      const double v = std::atof(value);
      p.sil_tip_frames = v < 0 ? 100 : static_cast<int32_t>(v * 100);
      return 0;
    }
    case 14:
      p.strict = Flag(value);
      return 0;
    case 15:
      p.list_extra = Flag(value);
      return 0;
    case 16:
      p.choice = Flag(value);
      return 0;
    case 17:
      p.word_times = Flag(value);
      return 0;
    case 18:
      p.phone_scores = Flag(value);
      return 0;
    case 19:
      p.all_extra_frames = Flag(value);
      return 0;
    case 20:
      p.completion = Flag(value);
      return 0;
    case 21:
      if (std::strlen(value) >= sizeof p.info || !IsOneJsonValue(value))
        return -1;
      return CopyText(p.info, sizeof p.info, value) ? 0 : -1;
  }
  return -1;
}

}  // namespace mirabel
