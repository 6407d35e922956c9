// The player library the player plug-in links: a login to the media service
// (simulated: it checks its texts and answers "logged in"), a disk cache of
// HLS files with background preloads on a small pool of threads, and player
// objects that fetch HLS playlists (master or media, live or complete) with
// MPEG-TS, fragmented MP4 or MJPEG segments, or single MP4, MPEG-TS or MJPEG
// files, over http(s); they decode H.264 (and what else FFmpeg reads) to I420
// and AAC sound, play the sound through PulseAudio with the pictures on its
// clock, and hand the frames and their states to callbacks on threads of the
// library. Times are milliseconds unless a name says seconds.
#ifndef PLATFORM_PLAYER_LIB_KXPLAYER_H_
#define PLATFORM_PLAYER_LIB_KXPLAYER_H_

#include <cstdint>
#include <string>

// FFmpeg's public error tags, which errCode of GetErrorInfo carries (the same
// values as FFmpeg's own headers, which may come first).
#define KX_MKTAG(a, b, c, d) \
  ((a) | ((b) << 8) | ((c) << 16) | (static_cast<unsigned>(d) << 24))
#define KX_FFERRTAG(a, b, c, d) (-static_cast<int>(KX_MKTAG(a, b, c, d)))
#ifndef AVERROR_HTTP_BAD_REQUEST
#define AVERROR_HTTP_BAD_REQUEST KX_FFERRTAG(0xF8, '4', '0', '0')
#endif
#ifndef AVERROR_HTTP_UNAUTHORIZED
#define AVERROR_HTTP_UNAUTHORIZED KX_FFERRTAG(0xF8, '4', '0', '1')
#endif
#ifndef AVERROR_HTTP_FORBIDDEN
#define AVERROR_HTTP_FORBIDDEN KX_FFERRTAG(0xF8, '4', '0', '3')
#endif
#ifndef AVERROR_HTTP_NOT_FOUND
#define AVERROR_HTTP_NOT_FOUND KX_FFERRTAG(0xF8, '4', '0', '4')
#endif
#ifndef AVERROR_HTTP_OTHER_4XX
#define AVERROR_HTTP_OTHER_4XX KX_FFERRTAG(0xF8, '4', 'X', 'X')
#endif
#ifndef AVERROR_HTTP_SERVER_ERROR
#define AVERROR_HTTP_SERVER_ERROR KX_FFERRTAG(0xF8, '5', 'X', 'X')
#endif
#ifndef AVERROR_INVALIDDATA
#define AVERROR_INVALIDDATA KX_FFERRTAG('I', 'N', 'D', 'A')
#endif
#ifndef AVERROR_PROTOCOL_NOT_FOUND
#define AVERROR_PROTOCOL_NOT_FOUND KX_FFERRTAG(0xF8, 'P', 'R', 'O')
#endif

// States of a player (the state callback's first argument).
enum JWPlayerState {
  JW_PLAYER_IDLE = 0,
  JW_PLAYER_OPENING = 1,
  JW_PLAYER_BUFFERING = 2,
  JW_PLAYER_PLAYING = 3,  // frames start, or after Play
  JW_PLAYER_PAUSED = 4,   // after Pause, or a file opened paused is ready
  JW_PLAYER_STOPPED = 5,  // only from the scripted synchronous Stop
  JW_PLAYER_FINISHED = 6,  // the last frame was shown
  JW_PLAYER_ERROR = 7,     // see GetErrorInfo
};

// errorType of GetErrorInfo.
enum JWErrorType {
  JW_ERROR_NONE = 0,
  JW_ERROR_HTTP = -101,       // an HTTP answer 4xx/5xx; errCode is AVERROR_HTTP_*
  JW_ERROR_TRANSPORT = -102,  // refused, timed out, unknown host, TLS
  JW_ERROR_MEDIA = -103,      // undecodable or hostile media; errCode AVERROR_INVALIDDATA
  JW_ERROR_URL = -104,        // not http or https; errCode AVERROR_PROTOCOL_NOT_FOUND
};

// States of the login callback. The plug-in's login gate relies on 0.
enum JWLoginState {
  JW_LOGIN_OK = 0,
  JW_LOGIN_REFUSED = 1,
  JW_LOGIN_CONNECTING = 2,
  JW_LOGIN_ENDED_BY_SERVICE = 3,
};

// States of the preload callback.
enum JWPreloadState {
  JW_PRELOAD_LOADING = 1,  // the item's playlist is being fetched
  JW_PRELOAD_DONE = 2,     // every segment of the span is in the cache
  JW_PRELOAD_FAILED = 3,   // tryCount attempts failed
};

// Results of the exports besides 0.
enum JWResult {
  JW_OK = 0,
  JW_ERROR_ARGUMENT = -1,
  JW_ERROR_STATE = -2,
  JW_ERROR_SCRIPTED = -3,
  JW_ERROR_BUSY = -4,  // jwHlsPreloadStart: too many preloads wait already
};

struct JWPreloadItem {
  char url[512];
  int64_t startPos;
  int64_t duration;
  int32_t tryCount;  // filled by the library
};

struct JWCacheMediaInfo {
  int32_t is_cache;   // some part of the URL is in the cache
  int64_t start_pos;  // the cached span
  int64_t duration;
  int32_t isFinish;  // the whole span a preload asked for is cached
};

typedef void (*JWLoginCallback)(int state, int value, void* context);
typedef void (*JWPreloadCallback)(void* context, int state, JWPreloadItem* item);
typedef void (*JWStateCallback)(int state, void* context);
// (player, planes Y U V, strides, width, height, pts ms, frame number,
// rotation, format, reserved, reserved, context)
typedef void (*JWVideoCallback)(void* player,
                                uint8_t** planes,
                                int* strides,
                                int width,
                                int height,
                                int64_t pts,
                                int frame_number,
                                int rotation,
                                int format,
                                int reserved1,
                                int reserved2,
                                void* context);

// The library is built with hidden symbols; these are its interface.
#pragma GCC visibility push(default)

class JWMediaPlayer {
 public:
  // 0 when loading starts (on the player's thread); start in seconds; autoPlay
  // 0 shows the start frame once and waits paused. |type| is passed through.
  virtual int Open(const char* url, int type, float start_seconds, int autoPlay) = 0;
  virtual int Stop() = 0;
  virtual int Seek(float seconds) = 0;
  virtual int Pause() = 0;
  virtual int Play() = 0;
  virtual int SetVolume(float volume) = 0;
  virtual int SetSpeed(float speed) = 0;
  virtual int GetFrameCount(int* count) = 0;
  virtual int GetDuration(int* duration) = 0;
  virtual int GetPlayablePosition(int* position) = 0;
  virtual float GetPosition(int* position) = 0;
  virtual int GetErrorInfo(int* errorType, std::string* text, int* errCode) = 0;
  virtual int SetOption(const char* name, const char* value, int size) = 0;
  virtual int SetVideoCallback(JWVideoCallback callback, void* context) = 0;
  virtual int SetStateCallback(JWStateCallback callback, void* context) = 0;

 protected:
  virtual ~JWMediaPlayer() = default;
};

extern "C" {
int jw_jwLogin(const char* appId,
               const char* ak,
               const char* jwId,
               const char* password,
               JWLoginCallback callback,
               const char* deviceId,
               void* context);
int jw_jwLogout();
int jw_jwSetUserInfo(const char* userName, const char* userId);
int jw_jwSetDeviceInfo(const char* osName,
                       const char* cpuName,
                       const char* systemType,
                       int memoryMb,
                       const char* localIp,
                       int reserved);
// cacheSize in MB.
int jwSetHlsCache(const char* folder, int cacheSize);
int jwHlsPreloadStart(void* context,
                      JWPreloadItem* items,
                      int count,
                      int cacheMode,
                      JWPreloadCallback callback);
int jwHlsPreloadStop();
JWCacheMediaInfo jwGetHLSCacheMediaInfo(const char* url, int reserved1, int reserved2);
JWMediaPlayer* jw_createJWMediaPlayer();
void jw_destroyJWMediaPlayer(JWMediaPlayer** player);
}

#pragma GCC visibility pop

#endif  // PLATFORM_PLAYER_LIB_KXPLAYER_H_
