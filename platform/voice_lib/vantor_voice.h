// The voice library: sessions that record the microphone (or a scripted
// source) or take fed audio, have it evaluated against a text or a list of
// words, and report every result text through a notify callback on a thread
// of the session. A library of our own in place of the closed one: a local
// session scores what was read with the tree's speech engine over the model
// pack it was made with ("en.sent.score" for a sentence, "en.word.score" for
// a word list); a cloud session has no service to reach and reports an error
// text. Tests may script the results instead (voice_script.h).
//
// Results are delivered in the order they were queued, each with the notify
// context that was set when its evaluation was closed (stop_record_eval or
// session_feed_end); once a result has been delivered with a context, no
// result is delivered with a context set before it.
//
// Every operation answers 0 or more on success and a negative code on error;
// get_error_str then gives the error's text. The library copies whatever it
// keeps, so texts passed in need only live for the call.
#ifndef PLATFORM_VOICE_LIB_VANTOR_VOICE_H_
#define PLATFORM_VOICE_LIB_VANTOR_VOICE_H_

#include <string>
#include <unordered_map>
#include <vector>

#pragma GCC visibility push(default)

namespace VANTORVoice {

// How a session is made. Fields in the order the library's callers know them.
struct _SDKNEWPARA {
  const char* app_key = "";
  const char* secret_key = "";
  // The cloud evaluation service (a wss address); cloud sessions only.
  const char* service_url = "";
  bool cloud = false;
  bool log_enabled = true;
  bool debug = false;
  int connect_timeout_s = 20;
  int server_timeout_s = 20;
  const char* user_folder = "";
  int thread_count = 1;
  // The file the library appends its own log lines to; empty for none.
  const char* log_path = "";
  int log_level = 4;
  int retry_count = 10;
  int max_record_s = 60;
  // Local sessions: resource name -> model file.
  std::unordered_map<std::string, std::string> resources;
};

// One evaluation. Core types: 8 local sentence, 9 cloud sentence (both need
// the text), 14 local word list, 15 cloud word list (both need stems).
struct _SDKSTARTPARA {
  int core_type = -1;
  const char* user_id = "";
  const char* ref_text = "";
  std::unordered_map<std::string, std::string> extra;
  std::vector<const char*> stems;
  std::vector<const char*> reserved_texts;
  int precision_mode = 0;
  int check_phones = 0;
  int score_scale = 100;
  int slack = 0;
  double rank = 1.0;
  float rate_scale = 1.0f;
  int reserved_ints[3] = {0, 0, 0};
  const char* dict_type = "";
  int reserved_flags[4] = {0, 0, 0, 0};
  const char* attach_url = "";
  const char* request_id = "";
  const char* audio_type = "wav";
  int sample_rate = 16000;
  int channels = 1;
  int sample_bytes = 2;
};

// Called as callback(context, text, length) for every result of a session.
typedef void (*NotifyCallback)(void* context, const char* text, int length);

int session_new(_SDKNEWPARA* params);
int session_set_notify(int session, void* context, NotifyCallback callback);
int session_start(int session, _SDKSTARTPARA* params);
// Starts capture into the evaluation started last (by any session).
int start_record();
// Ends the capture and has it evaluated; with a path, first writes the
// recording there as a 16 kHz mono 16-bit WAV.
int stop_record_eval(int session, const char* wav_path);
int session_feed(int session, const void* data, int bytes);
int session_feed_end(int session);
// Ends the session: returns once no callback of it runs or will run. From the
// session's own callback it returns at once, and no further callback runs.
int session_delete(int session);
// The last error's text, cut to |size| bytes including the NUL (at most 260).
void get_error_str(char* buffer, int size);

}  // namespace VANTORVoice

#pragma GCC visibility pop

#endif  // PLATFORM_VOICE_LIB_VANTOR_VOICE_H_
