// The tool plug-in's costly steps beside the floor each stands on: a PDF page
// beside a JPEG decode and encode, the resize beside a copy, a system sample
// beside one read of /proc/stat, an ICMP echo beside a UDP one, and the
// upload test beside a plain PUT of the same bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/jpeg_codec.h"
#include "platform/base/whole_file.h"
#include "platform/http/http_transport.h"
#include "platform/os/icmp_echo.h"
#include "platform/oss/oss_client.h"
#include "plugins/fennick/manager.h"
#include "plugins/fennick/write_pdf.h"
#include "src/util/process_stats.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/support/temp_folder.h"

namespace {

// The test picture, the ordinary PDF page and the resize target share this size: 1920 * 1080 =
// 2,073,600 pixels, or 6,220,800 bytes at three bytes each.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Fills a tightly packed buffer, three bytes a pixel and no padding between rows. The casts wrap
// at 256, so the pixel at x 300, y 10 holds 44, 10 and 54.
std::vector<uint8_t> Gradient(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x + y);
    }
  return rgb;
}

const std::string& TestPicture(const zarn_testing::TempFolder& folder) {
  // The picture is written once per process, into the folder of whichever benchmark asks first;
  // later callers get that same path whatever folder they pass. The folders are function statics
  // for this reason: one destroyed at the end of its benchmark would leave the cached path
  // pointing at nothing.
  static std::string path;
  if (path.empty()) {
    path = folder.Path("1+page.jpg");
    std::vector<uint8_t> rgb = Gradient(kWidth, kHeight);
    platform::base::RgbPicture picture{rgb.data(), kWidth, kHeight,
                                       static_cast<size_t>(kWidth) * 3};
    platform::base::WriteJpegFile(path, picture, 90);
  }
  return path;
}

void ReportPeakRss(benchmark::State& state) {
  // Linux gives ru_maxrss in kilobytes, hence the division by 1024. It is the high-water mark of
  // the whole process and never falls, so the figure includes whatever ran earlier.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PdfPage(benchmark::State& state) {
  static zarn_testing::TempFolder folder;
  // Made before the loop, so generating and encoding the picture is not timed.
  const std::string picture = TestPicture(folder);
  int pages = 0;
  for (auto _ : state) {
    const std::string pdf = folder.Path("out.pdf");
    // Each pass starts without the previous output file. The removal is part of the measured time,
    // as are opening and ending the PDF.
    unlink(pdf.c_str());
    fennick::WritePdf writer(kWidth, kHeight);
    writer.StartPdf(pdf);
    int width = 0;
    int height = 0;
    benchmark::DoNotOptimize(writer.WriteJpg2Pdf(picture, &width, &height, ""));
    writer.EndPdf();
    ++pages;
  }
  state.counters["pages"] = pages;
  ReportPeakRss(state);
}
BENCHMARK(BM_PdfPage)->Unit(benchmark::kMillisecond);

// The largest page the job takes, from a small picture: the growth of the peak resident
// memory shows what one such page holds at once (the page is encoded row by row, so it stays
// far below the 600 MB of a page-sized raster).
void BM_PdfLargestPage(benchmark::State& state) {
  static zarn_testing::TempFolder folder;
  const std::string picture = TestPicture(folder);
  // Taken after TestPicture, so the memory used to make the picture is not counted as growth. If
  // an earlier benchmark in the process already peaked higher, the growth reads 0; running this
  // one alone gives the meaningful figure.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    const std::string pdf = folder.Path("largest.pdf");
    unlink(pdf.c_str());
    fennick::WritePdf writer(fennick::kMaxPdfPageSide, fennick::kMaxPdfPageSide);
    writer.StartPdf(pdf);
    int width = 0;
    int height = 0;
    benchmark::DoNotOptimize(writer.WriteJpg2Pdf(picture, &width, &height, ""));
    writer.EndPdf();
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["peak_rss_growth_mb"] =
      static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
}
// Fixed at one pass, so the growth is that of a single page.
BENCHMARK(BM_PdfLargestPage)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PdfPageFloor_JpegDecodeEncode(benchmark::State& state) {
  static zarn_testing::TempFolder folder;
  std::string bytes;
  // The file is read before the loop, which leaves only the decode and the encode in the timing.
  // Both buffers are created inside the loop, so their allocation counts.
  platform::base::ReadWholeFile(TestPicture(folder), &bytes);
  for (auto _ : state) {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    platform::base::DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &rgb,
                               &width, &height);
    platform::base::RgbPicture picture{rgb.data(), width, height, static_cast<size_t>(width) * 3};
    std::vector<uint8_t> out;
    platform::base::EncodeJpeg(picture, 100, &out);
    benchmark::DoNotOptimize(out.data());
  }
  ReportPeakRss(state);
}
BENCHMARK(BM_PdfPageFloor_JpegDecodeEncode)->Unit(benchmark::kMillisecond);

void BM_BilinearResize(benchmark::State& state) {
  // Going from 1600 x 1200 to 1920 x 1080 enlarges the width and shrinks the height, so one run
  // covers both directions.
  const std::vector<uint8_t> source = Gradient(1600, 1200);
  for (auto _ : state) {
    std::vector<uint8_t> out = fennick::ResizeBilinear(source.data(), 1600, 1200, kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts output pixels, 2.0736 million a pass, and kIsRate divides by the elapsed time: 100
  // passes in one second read as 207.36. The copy below uses the same formula, so the two figures
  // compare directly.
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BilinearResize)->Unit(benchmark::kMillisecond);

void BM_BilinearResizeFloor_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> source = Gradient(kWidth, kHeight);
  // Allocated once outside the loop, so the floor is the bare copy, whereas the resize returns a
  // new buffer on each pass.
  std::vector<uint8_t> out(source.size());
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), source.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BilinearResizeFloor_Memcpy)->Unit(benchmark::kMillisecond);

void BM_ManagerSample(benchmark::State& state) {
  fennick::Manager::Timings timings;
  // Only wait_ms departs from the default timings. The manager is built once before the loop, so
  // just the sysInfo calls are timed.
  timings.wait_ms = 0;
  fennick::Manager manager(nullptr, nullptr, platform::base::SystemClock(), timings);
  for (auto _ : state)
    manager.sysInfo();
}
BENCHMARK(BM_ManagerSample)->Unit(benchmark::kMicrosecond);

void BM_ManagerSampleFloor_ProcStat(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(util::ReadProcText("/proc/stat"));
}
BENCHMARK(BM_ManagerSampleFloor_ProcStat)->Unit(benchmark::kMicrosecond);

void BM_IcmpEcho(benchmark::State& state) {
  // sizeof counts the closing NUL, so 12 bytes are sent for 11 characters. The UDP floor sends the
  // same 12.
  const char payload[] = "Data Buffer";
  for (auto _ : state) {
    platform::os::EchoReply reply;
    if (platform::os::SendIcmpEcho("127.0.0.1", payload, sizeof(payload), 1000, &reply) != 0) {
      // Any result other than 0 ends the benchmark with this message. SkipWithError does not leave
      // the loop by itself, so the break is needed.
      state.SkipWithError("no ICMP socket");
      break;
    }
  }
}
BENCHMARK(BM_IcmpEcho)->Unit(benchmark::kMicrosecond);

void BM_IcmpEchoFloor_UdpEcho(benchmark::State& state) {
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one. getsockname then writes it into
  // |address|, which the client sends to below.
  bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(peer, reinterpret_cast<sockaddr*>(&address), &size);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    char buffer[64];
    while (!stop) {
      pollfd entry{peer, POLLIN, 0};
      // The 20 ms limit lets the thread look at |stop| again when no datagram comes. With a
      // blocking receive instead, it could wait forever and the join at the end would hang.
      if (poll(&entry, 1, 20) != 1)
        continue;
      sockaddr_in from{};
      socklen_t from_size = sizeof(from);
      // |from| receives the client's address, which the client gets on its first send without a
      // bind of its own; the echo goes back there.
      const ssize_t got =
          recvfrom(peer, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
      if (got > 0)
        sendto(peer, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from),
               from_size);
    }
  });
  const int client = socket(AF_INET, SOCK_DGRAM, 0);
  const char payload[] = "Data Buffer";
  char answer[64];
  for (auto _ : state) {
    sendto(client, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof(address));
    pollfd entry{client, POLLIN, 0};
    // A lost datagram costs this pass one second instead of blocking the benchmark for good.
    if (poll(&entry, 1, 1000) == 1)
      recv(client, answer, sizeof(answer), 0);
  }
  // The thread must be told to stop and joined before the sockets close, because it still polls
  // |peer| until then.
  stop = true;
  echo.join();
  close(client);
  close(peer);
}
BENCHMARK(BM_IcmpEchoFloor_UdpEcho)->Unit(benchmark::kMicrosecond);

// Builds 1024 * 2048 = 2,097,152 bytes. Each block runs through the values 0 to 126 repeatedly and
// ends on 7, as 1023 % 127 = 7. The content holds NUL bytes, so it must be passed with its length
// and not as a C string.
std::string UploadContent() {
  std::string line(1024, '\0');
  for (size_t j = 0; j < line.size(); ++j)
    line[j] = static_cast<char>(j % 127);
  std::string content;
  for (int i = 0; i < 2048; ++i)
    content += line;
  return content;
}

void BM_UploadTest(benchmark::State& state) {
  zarn_testing::OssTestCredentials credentials;
  // Expiry lies one hour ahead, 3,600,000 ms, and is set before the store is built from these
  // credentials. The client below is given the same key and token.
  credentials.expires_at_ms = platform::base::SystemClock()->NowMs() + 3600 * 1000;
  zarn_testing::LoopbackObjectStore store(platform::base::SystemClock(), credentials);
  zarn_testing::HttpTestServer server;
  server.Start();
  store.Install(&server);
  platform::oss::InitializeSdk();
  platform::oss::OssClient client(server.BaseUrl(), credentials.access_key_id,
                                  credentials.access_key_secret, credentials.security_token);
  const std::string content = UploadContent();
  for (auto _ : state)
    benchmark::DoNotOptimize(client.PutObject("speed", "test", content).ok);
  // Each pass counts the 2,097,152 content bytes alone, without headers. The plain PUT counts the
  // same, so the two throughputs can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_UploadTest)->Unit(benchmark::kMillisecond);

void BM_UploadTestFloor_PlainPut(benchmark::State& state) {
  zarn_testing::HttpTestServer server;
  server.Start();
  // Answers at once with an empty 200, leaving the HTTP transfer itself as the floor, with no
  // object store behind it.
  server.Handle("PUT", "/plain", [](const zarn_testing::HttpRequest&) {
    return zarn_testing::HttpResponse::Text(200, "");
  });
  const std::string content = UploadContent();
  for (auto _ : state) {
    // The request is built anew on each pass, so filling its body from |content| is part of the
    // measured time.
    net::HttpRequest request;
    request.method = "PUT";
    request.url = server.Url("/plain");
    request.body = content;
    net::HttpResponse response;
    benchmark::DoNotOptimize(net::PerformHttpRequest(request, &response));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_UploadTestFloor_PlainPut)->Unit(benchmark::kMillisecond);

}  // namespace
