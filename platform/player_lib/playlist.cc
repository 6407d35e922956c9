#include "platform/player_lib/playlist.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace kxplayer {

namespace {

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
    ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
    --end;
  return text.substr(begin, end - begin);
}

bool ParseSeconds(const std::string& text, double* seconds) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(trimmed.c_str(), &end);
  if (errno != 0 || end == trimmed.c_str() || !std::isfinite(value))
    return false;
  *seconds = value;
  return true;
}

// The value of |name| in an attribute list (NAME=value,NAME="value").
std::string Attribute(const std::string& list, const std::string& name) {
  size_t position = 0;
  while (position < list.size()) {
    const size_t equals = list.find('=', position);
    if (equals == std::string::npos)
      return std::string();
    const std::string key = Trim(list.substr(position, equals - position));
    size_t value_end;
    std::string value;
    if (equals + 1 < list.size() && list[equals + 1] == '"') {
      const size_t close = list.find('"', equals + 2);
      if (close == std::string::npos)
        return std::string();
      value = list.substr(equals + 2, close - equals - 2);
      value_end = list.find(',', close);
    } else {
      value_end = list.find(',', equals);
      value = list.substr(equals + 1, value_end == std::string::npos ? std::string::npos
                                                                     : value_end - equals - 1);
    }
    if (key == name)
      return value;
    if (value_end == std::string::npos)
      return std::string();
    position = value_end + 1;
  }
  return std::string();
}

bool ParseIv(const std::string& text, uint8_t iv[16]) {
  if (text.size() != 34 || (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0))
    return false;
  for (int i = 0; i < 16; ++i) {
    const std::string pair = text.substr(2 + 2 * i, 2);
    char* end = nullptr;
    const long value = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2)
      return false;
    iv[i] = static_cast<uint8_t>(value);
  }
  return true;
}

void SequenceIv(uint64_t sequence, uint8_t iv[16]) {
  for (int i = 0; i < 16; ++i)
    iv[i] = 0;
  for (int i = 0; i < 8; ++i)
    iv[15 - i] = static_cast<uint8_t>(sequence >> (8 * i));
}

}  // namespace

bool IsHttpUrl(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

std::string ResolveUri(const std::string& base, const std::string& reference) {
  if (IsHttpUrl(reference))
    return reference;
  const size_t scheme_end = base.find("://");
  if (scheme_end == std::string::npos)
    return reference;
  const size_t path_start = base.find('/', scheme_end + 3);
  const std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
  if (!reference.empty() && reference[0] == '/')
    return origin + reference;
  std::string directory = path_start == std::string::npos ? "/" : base.substr(path_start);
  const size_t query = directory.find('?');
  if (query != std::string::npos)
    directory.resize(query);
  directory.resize(directory.rfind('/') + 1);
  return origin + directory + reference;
}

size_t AddressBytes(const Segment& segment) {
  return segment.url.size() + segment.init_url.size() + segment.key_url.size();
}

bool LooksLikePlaylist(const std::string& bytes) {
  return bytes.rfind("#EXTM3U", 0) == 0;
}

bool ParsePlaylist(const std::string& url,
                   const std::string& text,
                   MediaDescription* media,
                   std::string* error) {
  *media = MediaDescription();
  media->playlist = true;
  media->playlist_url = url;
  if (text.size() > kMaxPlaylistBytes) {
    *error = "playlist too large";
    return false;
  }
  size_t address_bytes = 0;
  bool ended = false;
  std::istringstream lines(text);
  std::string line;
  bool have_duration = false;
  double pending_seconds = 0;
  double total_seconds = 0;
  bool pending_variant = false;
  double pending_bandwidth = 0;
  std::vector<std::pair<double, std::string>> variants;
  std::string init_url;
  std::string key_url;
  bool key_iv_given = false;
  uint8_t key_iv[16] = {};
  uint64_t sequence = 0;
  while (std::getline(lines, line)) {
    if (line.size() > kMaxPlaylistLineBytes) {
      *error = "playlist line too long";
      return false;
    }
    line = Trim(line);
    if (line.empty())
      continue;
    if (line.rfind("#EXTINF:", 0) == 0) {
      std::string value = line.substr(8);
      value = value.substr(0, value.find(','));
      if (!ParseSeconds(value, &pending_seconds) || pending_seconds <= 0 ||
          pending_seconds > kMaxSegmentSeconds) {
        *error = "bad #EXTINF";
        return false;
      }
      have_duration = true;
    } else if (line.rfind("#EXT-X-STREAM-INF:", 0) == 0) {
      pending_variant = true;
      double bandwidth = 0;
      if (!ParseSeconds(Attribute(line.substr(18), "BANDWIDTH"), &bandwidth) || bandwidth < 0)
        bandwidth = 0;
      pending_bandwidth = bandwidth;
    } else if (line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) {
      double value = 0;
      if (!ParseSeconds(line.substr(22), &value) || value < 0 || value > 1e15) {
        *error = "bad media sequence";
        return false;
      }
      sequence = static_cast<uint64_t>(value);
    } else if (line.rfind("#EXT-X-MAP:", 0) == 0) {
      const std::string uri = Attribute(line.substr(11), "URI");
      if (uri.empty()) {
        *error = "#EXT-X-MAP without URI";
        return false;
      }
      init_url = ResolveUri(url, uri);
    } else if (line.rfind("#EXT-X-KEY:", 0) == 0) {
      const std::string attributes = line.substr(11);
      const std::string method = Attribute(attributes, "METHOD");
      if (method == "NONE") {
        key_url.clear();
      } else if (method == "AES-128") {
        const std::string uri = Attribute(attributes, "URI");
        if (uri.empty()) {
          *error = "key without URI";
          return false;
        }
        key_url = ResolveUri(url, uri);
        const std::string iv = Attribute(attributes, "IV");
        key_iv_given = !iv.empty();
        if (key_iv_given && !ParseIv(iv, key_iv)) {
          *error = "bad key IV";
          return false;
        }
      } else {
        *error = "unsupported encryption " + method.substr(0, 32);
        return false;
      }
    } else if (line.rfind(kFrameRateTag, 0) == 0) {
      double rate = 0;
      if (!ParseSeconds(line.substr(std::string(kFrameRateTag).size()), &rate) || rate < 1 ||
          rate > 120) {
        *error = "bad frame rate";
        return false;
      }
      media->frame_rate = rate;
      media->frame_rate_given = true;
    } else if (line == "#EXT-X-ENDLIST") {
      ended = true;
    } else if (line.rfind("#EXT-X-TARGETDURATION:", 0) == 0) {
      double seconds = 0;
      if (!ParseSeconds(line.substr(22), &seconds) || seconds <= 0 ||
          seconds > kMaxSegmentSeconds) {
        *error = "bad target duration";
        return false;
      }
      media->target_duration_ms = static_cast<int64_t>(std::llround(seconds * 1000));
    } else if (line[0] == '#') {
      continue;  // tags the player does not need
    } else if (pending_variant) {
      if (variants.size() >= kMaxVariants) {
        *error = "too many variants";
        return false;
      }
      variants.emplace_back(pending_bandwidth, ResolveUri(url, line));
      pending_variant = false;
    } else {
      if (!have_duration) {
        *error = "segment without #EXTINF";
        return false;
      }
      if (media->segments.size() >= kMaxPlaylistEntries) {
        *error = "too many segments";
        return false;
      }
      Segment segment;
      segment.url = ResolveUri(url, line);
      segment.start_ms = static_cast<int64_t>(std::llround(total_seconds * 1000));
      total_seconds += pending_seconds;
      segment.duration_ms =
          static_cast<int64_t>(std::llround(total_seconds * 1000)) - segment.start_ms;
      segment.init_url = init_url;
      segment.key_url = key_url;
      segment.sequence = sequence + media->segments.size();
      if (!key_url.empty()) {
        if (key_iv_given)
          std::copy(key_iv, key_iv + 16, segment.iv);
        else
          SequenceIv(sequence + media->segments.size(), segment.iv);
      }
      address_bytes += AddressBytes(segment);
      if (address_bytes > kMaxPlaylistAddressBytes) {
        *error = "playlist addresses too long";
        return false;
      }
      media->segments.push_back(segment);
      have_duration = false;
    }
  }
  if (!variants.empty()) {
    if (!media->segments.empty()) {
      *error = "variants and segments in one playlist";
      return false;
    }
    // The best variant first; among equals, the order of the playlist.
    std::stable_sort(variants.begin(), variants.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    media->master = true;
    for (auto& variant : variants)
      media->variants.push_back(std::move(variant.second));
    return true;
  }
  if (media->segments.empty()) {
    *error = "empty playlist";
    return false;
  }
  media->duration_ms = static_cast<int64_t>(std::llround(total_seconds * 1000));
  media->ended = ended;
  return true;
}

bool MergeLivePlaylist(MediaDescription* media, MediaDescription* update, size_t playing) {
  bool grew = false;
  // Addresses of segments played long ago are let go first, so that the
  // room they held serves the new ones.
  size_t held_bytes = 0;
  for (size_t i = 0; i < media->segments.size(); ++i) {
    Segment& segment = media->segments[i];
    if (i + kLiveAddressesKeptBehind < playing && AddressBytes(segment) > 0) {
      std::string().swap(segment.url);
      std::string().swap(segment.init_url);
      std::string().swap(segment.key_url);
    }
    held_bytes += AddressBytes(segment);
  }
  const uint64_t next_sequence =
      media->segments.empty() ? 0 : media->segments.back().sequence + 1;
  for (Segment& segment : update->segments) {
    if (segment.sequence < next_sequence)
      continue;  // known already
    if (media->segments.size() >= kMaxLiveSegments ||
        held_bytes + AddressBytes(segment) > kMaxPlaylistAddressBytes)
      break;
    held_bytes += AddressBytes(segment);
    segment.start_ms = media->duration_ms;
    media->duration_ms += segment.duration_ms;
    media->segments.push_back(std::move(segment));
    grew = true;
  }
  if (update->target_duration_ms > 0)
    media->target_duration_ms = update->target_duration_ms;
  if (update->ended) {
    media->ended = true;
    grew = true;
  }
  return grew;
}

}  // namespace kxplayer
