// The client in real Qt WebEngine on a private X server, each measurement
// against a baseline taken in the same run:
// - page -> native -> page: EM.CallMethod on the in-process echo plug-in
//   against the bare channel round trip ("BareChannelEcho", answered at once
//   by the benchmark build of the core library), both on the page's clock;
// - client start to the first page's load end, split at the browser runtime
//   (QApplication) being ready and the first view being created;
// - a 100 MB file by XHR from zarn://download against read() of the same
//   file and against the same requests over loopback HTTP (the browser's own
//   network path, from a server that reads the file for each request), the
//   first byte of ranged requests at 0, 50 and 99 MB, and ten requests at
//   once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/browser/benchmarks/bench_client.h"
#include "src/browser/benchmarks/file_http_server.h"

namespace {

using bench::BenchClient;
using bench::WallClock;

// The limit of one run. RunUntilClean may start the client twice, so a measurement can take six
// minutes before it fails.
constexpr int kClientTimeoutMs = 180000;
// The XHR page reads the 100 MB file some eighty times over two paths.
constexpr int kXhrClientTimeoutMs = 420000;

const std::string& Display() {
  // One server serves the whole process and ends when its statics are destroyed. A failed start is
  // not tried again: |display| is set by then, and each later call returns the empty name.
  static std::unique_ptr<bench::XvfbDisplay> display;
  static std::string none;
  if (!display) {
    display = std::make_unique<bench::XvfbDisplay>();
    if (!display->Start(10000))
      std::fprintf(stderr, "Xvfb did not start\n");
  }
  return display->name().empty() ? none : display->name();
}

double NoteNumber(const BenchClient& client, const std::string& key) {
  const std::string text = client.Note(key);
  // -1 stands for a value the page did not note, and text that is not a number becomes 0.
  // MeasureRoundTrip therefore takes 0 and below as missing.
  return text.empty() ? -1 : std::atof(text.c_str());
}

// ---------------------------------------------------------------------------
// Page -> native -> page.

constexpr char kRoundTripPage[] = R"HTML(<!DOCTYPE html><html><body>
<script src="helpers.js"></script><script>
function bare(callback) { window.__zarnNative('BareChannelEcho', [callback, 'hi']); }
function viaEm(callback) { EM.CallMethod('echo', 'Echo', 'hi', callback); }
function once(start) { return new Promise(function(resolve) { start(function() { resolve(); }); }); }
async function timed(start, count) {
  var begin = performance.now();
  for (var i = 0; i < count; ++i)
    await once(start);
  return performance.now() - begin;
}
async function run() {
  note('load=' + (await call(function(cb) { EM.Load('echo', '1.0.0', false, cb); })).split(' ')[0]);
  await timed(bare, 300);
  await timed(viaEm, 300);
  // Alternating rounds, so that a slow spell of the machine hits both.
  var rounds = 10, perRound = 300, bareMs = 0, emMs = 0;
  for (var round = 0; round < rounds; ++round) {
    bareMs += await timed(bare, perRound);
    emMs += await timed(viaEm, perRound);
  }
  note('bare_us=' + (bareMs * 1000 / (rounds * perRound)).toFixed(3));
  note('em_us=' + (emMs * 1000 / (rounds * perRound)).toFixed(3));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

// Microseconds per call, both from one page run. In a finished measurement an empty |error| means
// that both figures are above 0.
struct RoundTrip {
  double bare_us = -1;
  double em_us = -1;
  std::string error;
};

const RoundTrip& MeasureRoundTrip() {
  // The static makes the first caller run the client and lets both benchmarks read the same
  // result, so their ratio compares figures of one run. The client and its folder are gone when
  // the lambda returns, which is why the output is copied into |error|.
  static const RoundTrip result = [] {
    RoundTrip trip;
    BenchClient client(BENCH_LIBRARY);
    client.WritePage("index.html", kRoundTripPage);
    const int code = client.RunUntilClean(Display(), kClientTimeoutMs);
    // The page drops 300 warm-up calls on each path, then averages 10 rounds of 300. With 90 ms in
    // all on one path that is 90 * 1000 / 3000 = 30 us.
    trip.bare_us = NoteNumber(client, "bare_us");
    trip.em_us = NoteNumber(client, "em_us");
    // The exit code alone is not enough: it does not tell whether the plug-in loaded or whether
    // both figures were noted.
    if (code != 0 || client.Note("load") != "0" || trip.bare_us <= 0 || trip.em_us <= 0)
      trip.error =
          "the page did not finish (exit " + std::to_string(code) + ")\n" + client.Output();
    return trip;
  }();
  return result;
}

void BM_BareChannelRoundTrip(benchmark::State& state) {
  const RoundTrip& trip = MeasureRoundTrip();
  for (auto _ : state) {
    // SkipWithError does not leave the loop by itself, so the break is needed.
    if (!trip.error.empty()) {
      state.SkipWithError(trip.error.c_str());
      break;
    }
    // The library takes seconds: 30 us go in as 0.00003.
    state.SetIterationTime(trip.bare_us / 1e6);
  }
}
// One fixed iteration, since the library would otherwise repeat the loop to fill its minimum time
// with the same stored number.
BENCHMARK(BM_BareChannelRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EmCallMethodRoundTrip(benchmark::State& state) {
  const RoundTrip& trip = MeasureRoundTrip();
  for (auto _ : state) {
    if (!trip.error.empty()) {
      state.SkipWithError(trip.error.c_str());
      break;
    }
    state.SetIterationTime(trip.em_us / 1e6);
  }
  // Only without an error is the divisor known to be above 0. 60 us against a bare 30 us gives 2.
  if (trip.error.empty())
    state.counters["x_bare_channel"] = trip.em_us / trip.bare_us;
}
BENCHMARK(BM_EmCallMethodRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Client start.

constexpr char kStartPage[] = R"HTML(<!DOCTYPE html><html><body>start<script>
window.addEventListener('load', function() {
  setTimeout(function() { EM.window.CloseWindow(1, function() {}); }, 300);
});
</script></body></html>)HTML";

// The client for the start benchmark, its profile made by a first start that
// is not timed; empty with the reason when that start failed.
BenchClient* StartClient(std::string* error) {
  // Declared before |client|, whose initializer writes to it. Both are set once, so a failed first
  // start is reported to later callers without another attempt.
  static std::string failure;
  // Destroyed at exit, so that its folder goes with the run.
  static const std::unique_ptr<BenchClient> client = [] {
    // The start a user has: the "online" environment, without the
    // development set-up (DevTools server, forced accessibility tree) that a
    // bare view has no counterpart of.
    auto made = std::make_unique<BenchClient>(BIN_DIR "/libCorvane.so", "online");
    // The page closes its window 300 ms after its load event, which is what lets the client end by
    // itself.
    made->WritePage("index.html", kStartPage);
    if (made->RunUntilClean(Display(), kClientTimeoutMs) != 0)
      failure = "the client did not start and end\n" + made->Output();
    double ignored = 0;
    // The bare view's first start makes its profile too.
    if (failure.empty() &&
        made->RunBareView(BARE_VIEW, "index.html", Display(), kClientTimeoutMs, &ignored) != 0)
      failure = "the bare view did not load the page";
    return made;
  }();
  *error = failure;
  return failure.empty() ? client.get() : nullptr;
}

// Each repetition starts the client and the bare view once each, one after
// the other, so that a slow spell of the machine hits both; the goal reads
// the median of the repetitions' ratios.
void BM_ClientStartToPageLoaded(benchmark::State& state) {
  std::string error;
  BenchClient* client = StartClient(&error);
  if (!client) {
    state.SkipWithError(error.c_str());
    return;
  }
  double runtime_ms = 0;
  double view_ms = 0;
  double load_ms = 0;
  double client_ms = 0;
  double bare_ms = 0;
  for (auto _ : state) {
    // If this starts the client twice, started() and the log both belong to the second run, so the
    // failed one adds nothing to the times.
    const int code = client->RunUntilClean(Display(), kClientTimeoutMs);
    WallClock::time_point runtime;
    WallClock::time_point view;
    WallClock::time_point loaded;
    // These texts must match what the client logs; after a change of wording the benchmark skips
    // with an error. LineTime takes the first match in the log.
    if (code != 0 || !client->LineTime("browser runtime ready", &runtime) ||
        !client->LineTime("[ClientHandler::OnAfterCreated] browser_id = 1", &view) ||
        !client->LineTime("[ClientHandler::OnLoadEnd] browser_id = 1", &loaded)) {
      state.SkipWithError(("a start left no load end in the log\n" + client->Output()).c_str());
      break;
    }
    double bare = 0;
    if (client->RunBareView(BARE_VIEW, "index.html", Display(), kClientTimeoutMs, &bare) != 0) {
      state.SkipWithError("the bare view did not load the page");
      break;
    }
    // The three parts share their end points, so they add up to the whole: with the runtime at 400
    // ms, the view at 550 and the load end at 900, they are 400 + 150 + 350 = 900.
    runtime_ms += bench::Milliseconds(runtime - client->started());
    view_ms += bench::Milliseconds(view - runtime);
    load_ms += bench::Milliseconds(loaded - view);
    client_ms += bench::Milliseconds(loaded - client->started());
    bare_ms += bare;
    state.SetIterationTime(std::chrono::duration<double>(loaded - client->started()).count());
  }
  const double runs = static_cast<double>(state.iterations());
  // When the single iteration was skipped, bare_ms is still 0; the test then leaves the counters
  // out and avoids a division by 0.
  if (runs > 0 && bare_ms > 0) {
    state.counters["to_runtime_ms"] = runtime_ms / runs;
    state.counters["runtime_to_view_ms"] = view_ms / runs;
    state.counters["view_to_load_end_ms"] = load_ms / runs;
    state.counters["bare_view_ms"] = bare_ms / runs;
    state.counters["x_bare_view"] = client_ms / bare_ms;
  }
}
BENCHMARK(BM_ClientStartToPageLoaded)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The zarn scheme by XHR.

constexpr int64_t kFileSize = 100ll * 1024 * 1024;
constexpr int kChunk = 64 * 1024;
// The page script has its own copy of these offsets. The arrays of three in XhrRun, the loops in
// MeasureXhr and the DenseRange below count on three entries.
constexpr int kFirstByteOffsetsMb[] = {0, 50, 99};
// The page's ten() has its own literal 10, which must stay equal to this.
constexpr int kConcurrent = 10;
// How many times the page makes each pair of requests (scheme, loopback
// HTTP); it notes the median of each side.
constexpr int kWholeSamples = 5;
// The sample counts are odd, so the median is one measured value: index 4 of nine after sorting.
// An even count would give the upper of the two middle ones.
constexpr int kFirstByteSamples = 9;
// Each sample is ten whole reads on each path. With the two warm-up requests and the two sets of
// five pairs, the page makes 2 + 20 + 60 = 82 whole reads.
constexpr int kTenSamples = 3;

// HTTP_URL, WHOLE_N, FIRST_N and TEN_N are filled in by MeasureXhr, which replaces the first match
// of each, so no earlier text may contain them. The failures are joined with ';' and ':' because
// BenchClient::Note stops at a comma or space. In get, the done flag lets only the first outcome
// count, and with firstByte the time is taken before the abort. ten returns -1 when a body has the
// wrong size, which run() turns into ten_ok=false.
constexpr char kXhrPage[] = R"HTML(<!DOCTYPE html><html><body>
<script src="helpers.js"></script><script>
var MB = 1048576, SIZE = 100 * MB, HTTP = 'HTTP_URL', SCHEME = 'zarn://download/big.bin';
var WHOLE_SAMPLES = WHOLE_N, FIRST_BYTE_SAMPLES = FIRST_N, TEN_SAMPLES = TEN_N;
// What went wrong, noted at the end: "<what>:<milliseconds>:<bytes>" each.
var failures = [];
// Resolves with the milliseconds to the end (or, with firstByte, to the first
// body bytes, when the request is dropped) and the bytes received.
function get(url, offset, firstByte, type) {
  return new Promise(function(resolve) {
    var xhr = new XMLHttpRequest(), begin = performance.now(), done = false;
    function finish(ms, bytes) { if (!done) { done = true; resolve({ms: ms, bytes: bytes}); } }
    xhr.open('GET', url);
    if (offset > 0)
      xhr.setRequestHeader('Range', 'bytes=' + offset + '-');
    xhr.responseType = type;
    xhr.onreadystatechange = function() {
      if (firstByte && xhr.readyState === 3) {
        var ms = performance.now() - begin;
        xhr.abort();
        finish(ms, 1);
      }
    };
    xhr.onload = function() {
      var body = xhr.response;
      finish(performance.now() - begin, body ? (body.byteLength || body.size || 0) : 0);
    };
    xhr.onerror = function() { finish(-1, xhr.status); };
    xhr.send();
  });
}
function median(values) {
  values.sort(function(a, b) { return a - b; });
  return values[Math.floor(values.length / 2)];
}
// The same request through the scheme and over loopback HTTP, one after the
// other |count| times, so that a slow spell of the machine hits both; notes
// the median of each as "<key>_ms" and "http_<key>_ms", and whether every
// request got what it asked for as "<key>_ok". The side that goes first
// changes from pair to pair: the collection of the last request's 100 MB
// response, or whatever else follows a request, falls on both sides alike.
async function pairs(count, offset, firstByte, type, key) {
  var scheme = [], http = [], ok = true;
  for (var i = 0; i < count; ++i) {
    var results = [];
    if (i % 2) {
      results[1] = await get(HTTP, offset, firstByte, type);
      results[0] = await get(SCHEME, offset, firstByte, type);
    } else {
      results[0] = await get(SCHEME, offset, firstByte, type);
      results[1] = await get(HTTP, offset, firstByte, type);
    }
    for (var r = 0; r < 2; ++r) {
      if (results[r].ms < 0 || (!firstByte && results[r].bytes !== SIZE - offset)) {
        ok = false;
        failures.push((r ? 'http_' : '') + key + ':' + results[r].ms.toFixed(0) + ':' +
                      results[r].bytes);
      }
      (r ? http : scheme).push(results[r].ms);
    }
  }
  note(key + '_ms=' + median(scheme).toFixed(3));
  note('http_' + key + '_ms=' + median(http).toFixed(3));
  note(key + '_ok=' + ok);
}
async function ten(url, key) {
  var begin = performance.now(), requests = [], ok = true;
  for (var r = 0; r < 10; ++r)
    requests.push(get(url, 0, false, 'blob'));
  var all = await Promise.all(requests);
  for (var a = 0; a < all.length; ++a) {
    if (all[a].bytes !== SIZE) {
      ok = false;
      failures.push(key + ':' + all[a].ms.toFixed(0) + ':' + all[a].bytes);
    }
  }
  return ok ? performance.now() - begin : -1;
}
async function run() {
  await get(SCHEME, 0, false, 'blob');
  await get(HTTP, 0, false, 'blob');
  await pairs(WHOLE_SAMPLES, 0, false, 'arraybuffer', 'whole');
  await pairs(WHOLE_SAMPLES, 0, false, 'blob', 'blob');
  var offsets = [0, 50, 99];
  for (var o = 0; o < offsets.length; ++o)
    await pairs(FIRST_BYTE_SAMPLES, offsets[o] * MB, true, 'blob', 'first_' + offsets[o]);
  var scheme = [], http = [];
  for (var t = 0; t < TEN_SAMPLES; ++t) {
    if (t % 2) {
      http.push(await ten(HTTP, 'http_ten'));
      scheme.push(await ten(SCHEME, 'ten'));
    } else {
      scheme.push(await ten(SCHEME, 'ten'));
      http.push(await ten(HTTP, 'http_ten'));
    }
  }
  note('ten_ms=' + median(scheme).toFixed(3));
  note('http_ten_ms=' + median(http).toFixed(3));
  note('ten_ok=' + (scheme.concat(http).indexOf(-1) < 0));
  note('xhr_failures=' + (failures.join(';') || 'none'));
  note('xhr_done=true');
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

void WriteBigFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The file is exactly 100 of these blocks. The bytes follow a pattern that repeats every 256:
  // index 2 gives 262, kept as 6.
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 131);
  for (int64_t written = 0; fd >= 0 && written < kFileSize;
       written += static_cast<int64_t>(block.size())) {
    // A short or failed write leaves a smaller file; the page then sees a size other than 100 MB
    // and notes the request as failed.
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
      break;
  }
  if (fd >= 0)
    close(fd);
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ReadWholeMs(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(kChunk);
  int64_t total = 0;
  ssize_t got = 0;
  while (fd >= 0 && (got = read(fd, buffer.data(), buffer.size())) > 0)
    total += got;
  if (fd >= 0)
    close(fd);
  benchmark::DoNotOptimize(total);
  return Seconds(start) * 1000;
}

// The file-system counterpart of the first body bytes of a ranged request: open, one read of up to
// 64 KB at |offset|, close.
double OpenPreadMs(const std::string& path, int64_t offset) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(kChunk);
  if (fd >= 0) {
    benchmark::DoNotOptimize(pread(fd, buffer.data(), buffer.size(), offset));
    close(fd);
  }
  return Seconds(start) * 1000;
}

// Sorts its own copy, so the caller's order stays. {3, 1, 2} gives 2, and an empty list gives 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The page's figures start at -1, which also marks a missing note; the baselines taken in this
// process start at 0. Index i of the arrays belongs to kFirstByteOffsetsMb[i]. |error| voids the
// whole run, the other errors just their own comparison, so one failed request does not cost the
// remaining figures.
struct XhrRun {
  double whole_ms = -1;
  double blob_ms = -1;
  double http_whole_ms = -1;
  double http_blob_ms = -1;
  double first_ms[3] = {-1, -1, -1};
  double http_first_ms[3] = {-1, -1, -1};
  double ten_ms = -1;
  double http_ten_ms = -1;
  double read_whole_ms = 0;
  double pread_first_ms[3] = {0, 0, 0};
  double read_ten_ms = 0;
  std::string error;  // for every comparison
  std::string whole_error;
  std::string blob_error;
  std::string first_error[3];
  std::string ten_error;
};

const XhrRun& MeasureXhr() {
  // Run once by whichever XHR benchmark comes first; the others read the stored result. An early
  // return leaves |error| set, and the figures must not be used then.
  static const XhrRun result = [] {
    XhrRun run;
    BenchClient client(BIN_DIR "/libCorvane.so");
    const std::string path = client.DownloadPath("big.bin");
    WriteBigFile(path);
    // The peer of a dropped request closes the connection under a send.
    signal(SIGPIPE, SIG_IGN);
    // Declared after |client|, so it is destroyed first, while the folder with the file still
    // exists.
    bench::FileHttpServer server;
    if (!server.Start(path, "big.bin")) {
      run.error = "the loopback HTTP server did not start";
      return run;
    }
    std::string page = kXhrPage;
    const std::pair<std::string, std::string> values[] = {
        {"HTTP_URL", server.Url()},
        {"WHOLE_N", std::to_string(kWholeSamples)},
        {"FIRST_N", std::to_string(kFirstByteSamples)},
        {"TEN_N", std::to_string(kTenSamples)}};
    for (const auto& value : values)
      page.replace(page.find(value.first), value.first.size(), value.second);
    client.WritePage("index.html", page);
    const int code = client.RunUntilClean(Display(), kXhrClientTimeoutMs);
    run.whole_ms = NoteNumber(client, "whole_ms");
    run.blob_ms = NoteNumber(client, "blob_ms");
    run.http_whole_ms = NoteNumber(client, "http_whole_ms");
    run.http_blob_ms = NoteNumber(client, "http_blob_ms");
    run.ten_ms = NoteNumber(client, "ten_ms");
    run.http_ten_ms = NoteNumber(client, "http_ten_ms");
    for (int i = 0; i < 3; ++i) {
      const std::string key = "first_" + std::to_string(kFirstByteOffsetsMb[i]) + "_ms";
      run.first_ms[i] = NoteNumber(client, key);
      run.http_first_ms[i] = NoteNumber(client, "http_" + key);
    }
    // xhr_done is noted last, just before the window is closed, so it shows that the page got
    // through all its requests.
    if (code != 0 || client.Note("xhr_done") != "true") {
      run.error = "the page did not end its requests (exit " + std::to_string(code) + ")\n" +
                  client.Output();
      return run;
    }
    // A comparison whose requests did not all get their bytes has no figure.
    const std::string failed =
        "a request did not get its bytes (what:ms:bytes): " + client.Note("xhr_failures");
    // pairs() clears this flag when either side fails, so a failed HTTP request also voids the
    // comparison.
    if (client.Note("whole_ok") != "true")
      run.whole_error = failed;
    if (client.Note("blob_ok") != "true")
      run.blob_error = failed;
    // For these requests the flag tells just that none ended in an error, as the page drops them
    // at the first bytes and checks no size.
    for (int i = 0; i < 3; ++i) {
      if (client.Note("first_" + std::to_string(kFirstByteOffsetsMb[i]) + "_ok") != "true")
        run.first_error[i] = failed;
    }
    if (client.Note("ten_ok") != "true")
      run.ten_error = failed;
    // The baselines, on the same file while it is still there.
    std::vector<double> samples;
    for (int i = 0; i < 5; ++i)
      samples.push_back(ReadWholeMs(path));
    run.read_whole_ms = Median(samples);
    for (int o = 0; o < 3; ++o) {
      samples.clear();
      for (int i = 0; i < 9; ++i)
        samples.push_back(OpenPreadMs(path, kFirstByteOffsetsMb[o] * 1024ll * 1024));
      run.pread_first_ms[o] = Median(samples);
    }
    // The counterpart of the page's ten requests at once: the clock covers starting the threads
    // and waiting for the slowest reader. Each reader opens the file itself and so has its own
    // position.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    for (int i = 0; i < kConcurrent; ++i)
      readers.emplace_back([&path] { ReadWholeMs(path); });
    for (std::thread& reader : readers)
      reader.join();
    run.read_ten_ms = Seconds(start) * 1000;
    return run;
  }();
  return result;
}

void BM_XhrWholeFile(benchmark::State& state) {
  const XhrRun& run = MeasureXhr();
  // A failed run outranks a failed comparison: it returns before the errors of the single
  // comparisons are filled in.
  const std::string& error = run.error.empty() ? run.whole_error : run.error;
  for (auto _ : state) {
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(run.whole_ms / 1000);
  }
  // The figures may be -1 after an error and must not reach the ratios below.
  if (!error.empty())
    return;
  // The library divides this by the manual time: 100 MB in 200 ms shows as 500 MB a second.
  state.SetBytesProcessed(kFileSize);
  state.counters["median_of"] = kWholeSamples;
  state.counters["read_ms"] = run.read_whole_ms;
  // Baseline over scheme, so higher is better and 1 would be as fast as read(): 50 ms against 200
  // ms gives 0.25.
  state.counters["share_of_read"] = run.read_whole_ms / run.whole_ms;
  state.counters["http_ms"] = run.http_whole_ms;
  // Scheme over HTTP, the other way round: 200 ms against 250 ms gives 0.8, and below 1 the scheme
  // is faster.
  state.counters["x_loopback_http"] = run.whole_ms / run.http_whole_ms;
}
BENCHMARK(BM_XhrWholeFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same file as a Blob: the bytes stay in the browser process, so this is
// the scheme's path without the page building a 100 MB ArrayBuffer.
void BM_XhrWholeFileAsBlob(benchmark::State& state) {
  const XhrRun& run = MeasureXhr();
  const std::string& error = run.error.empty() ? run.blob_error : run.error;
  for (auto _ : state) {
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(run.blob_ms / 1000);
  }
  if (!error.empty())
    return;
  state.SetBytesProcessed(kFileSize);
  state.counters["median_of"] = kWholeSamples;
  // The same read() baseline as for the ArrayBuffer case, so the two shares can be compared
  // directly.
  state.counters["read_ms"] = run.read_whole_ms;
  state.counters["share_of_read"] = run.read_whole_ms / run.blob_ms;
  state.counters["http_ms"] = run.http_blob_ms;
  state.counters["x_loopback_http"] = run.blob_ms / run.http_blob_ms;
}
BENCHMARK(BM_XhrWholeFileAsBlob)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg: index into kFirstByteOffsetsMb.
void BM_XhrFirstByte(benchmark::State& state) {
  const XhrRun& run = MeasureXhr();
  const int index = static_cast<int>(state.range(0));
  const std::string& error = run.error.empty() ? run.first_error[index] : run.error;
  for (auto _ : state) {
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    // Time to the first body bytes only; the request is dropped then, so no byte count is
    // reported.
    state.SetIterationTime(run.first_ms[index] / 1000);
  }
  if (!error.empty())
    return;
  state.SetLabel("range start " + std::to_string(kFirstByteOffsetsMb[index]) + " MB");
  state.counters["median_of"] = kFirstByteSamples;
  state.counters["open_pread_ms"] = run.pread_first_ms[index];
  // A multiple, not a share: 2 ms against 0.1 ms gives 20.
  state.counters["x_open_pread"] = run.first_ms[index] / run.pread_first_ms[index];
  state.counters["http_ms"] = run.http_first_ms[index];
  state.counters["x_loopback_http"] = run.first_ms[index] / run.http_first_ms[index];
}
BENCHMARK(BM_XhrFirstByte)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_XhrTenConcurrent(benchmark::State& state) {
  const XhrRun& run = MeasureXhr();
  const std::string& error = run.error.empty() ? run.ten_error : run.error;
  for (auto _ : state) {
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(run.ten_ms / 1000);
  }
  if (!error.empty())
    return;
  // 1000 MB, the sum over the ten requests, so the rate is the throughput of all of them together.
  state.SetBytesProcessed(kConcurrent * kFileSize);
  state.counters["median_of"] = kTenSamples;
  state.counters["ten_reads_ms"] = run.read_ten_ms;
  // Set against ten threads reading at once, a baseline that was timed in a single round.
  state.counters["share_of_read"] = run.read_ten_ms / run.ten_ms;
  state.counters["http_ms"] = run.http_ten_ms;
  state.counters["x_loopback_http"] = run.ten_ms / run.http_ten_ms;
}
BENCHMARK(BM_XhrTenConcurrent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
