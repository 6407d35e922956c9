// The default plug-in loaded by the test client in a process of its own, with
// the client's network delegate, the loopback HTTP(S) server, a temp program
// folder and a temp data folder (LOCALAPPDATA).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <map>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "platform/os/process_control.h"
#include "plugins/ambrel/ambrel_util.h"
#include "testing/support/xvfb_test_window.h"
#include "testing/support/zip_builder.h"
#include "testing/support/process_probe.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"
#include "testing/stdin_client/stdin_client_process.h"
#include "testing/support/killed_write.h"

namespace fs = std::filesystem;

namespace ambrel_test {

using ::zarn_testing::MakeZip;
using ::zarn_testing::ZipBytes;
namespace {

using zarn_testing::DecodeJpegFile;
using zarn_testing::kLeftColour;
using zarn_testing::kRightColour;
using zarn_testing::kWindowHeight;
using zarn_testing::kWindowWidth;
using zarn_testing::NearColour;
using zarn_testing::RgbPicture;
using zarn_testing::TestWindow;
using zarn_testing::Xvfb;

using std::chrono::milliseconds;

Json::Value Parse(const std::string& text) {
  Json::Value value;
  ems::ParseJson(text, &value);
  return value;
}

// copy_file does not make folders, so the parent comes first. The permissions are replaced, not
// added to: the copy can be run by its owner and by nobody else.
void CopyExecutable(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all);
}

// A fake program that writes its arguments, one a line, to <itself>.argv.
void WriteRecorder(const std::string& path) {
  // The first script line empties the record, so it holds the latest run alone and exists even
  // after a run without arguments. The stream is a temporary that closes at the end of the
  // statement, so the script is whole before it can be started.
  std::ofstream(path) << "#!/bin/sh\n"
                         ": > \"$0.argv\"\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.argv\"; done\n";
  fs::permissions(path, fs::perms::owner_all);
}

// A fake program that appends its arguments, one a line, to <itself>.argv:
// every run leaves its trace.
void WriteAppendingRecorder(const std::string& path) {
  // Without the emptying line the record appears with the first argument written. A test that
  // wants to see just the next run has to remove the file first.
  std::ofstream(path) << "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.argv\"; done\n";
  fs::permissions(path, fs::perms::owner_all);
}

// A file that cannot be opened reads as an empty string. The polling loops below rely on this
// while they wait for a record to appear.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The stdin test client serving Ambrel from the program folder, as the
// client loads it, with the data folder as LOCALAPPDATA.
class ClientProcess : public zarn_testing::StdinClientProcess {
 public:
  // |display|, when given, is the client's DISPLAY.
  bool Start(const std::string& program,
             const std::string& data_folder,
             const std::string& display = std::string()) {
    // The part before the last slash: "/t/extension_stdin_client" gives "/t", under which the
    // plug-in and the opener folder are looked up.
    const std::string program_folder = program.substr(0, program.rfind('/'));
    // The URL opener is found through PATH: the test's recorder comes first there.
    const char* path = std::getenv("PATH");
    // The opener folder stands in front of the inherited PATH, so an xdg-open installed on the
    // machine is not the one found. The rest of PATH has to stay, as the recorder scripts and the
    // programs they need are found in the usual places.
    std::vector<std::string> environment{
        "LOCALAPPDATA=" + data_folder,
        "PATH=" + program_folder + "/opener:" + std::string(path ? path : "/usr/bin:/bin")};
    if (!display.empty())
      environment.push_back("DISPLAY=" + display);
    return StdinClientProcess::Start(
        program, {program_folder + "/plugins/ambrel/libAmbrel.so", "ambrel", "0"}, environment);
  }
};

// Gives each test two running servers, a program folder laid out like an installed client and an
// empty data folder. Both folders are temporary and belong to the fixture object, so what one test
// downloads or unpacks is not there for the next. Clients are started by the tests themselves,
// some of which need two of them or a display.
class AmbrelEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    ASSERT_EQ(secure_.Start(), zarn_testing::HttpTestServer::kOk);
    // app.json below names this file as ca_bundle, which is how the client learns of the authority
    // behind the HTTPS server's certificate.
    ca_file_ = program_.Path("ca.pem");
    ASSERT_EQ(secure_.WriteCaCertificate(ca_file_), zarn_testing::HttpTestServer::kOk);
    // The built programs are copied rather than run in place, because the configuration and the
    // recorders must lie beside the client and differ from test to test.
    const std::string bin = platform::os::GetProgramFolder();
    client_path_ = program_.Path("extension_stdin_client");
    CopyExecutable(bin + "/extension_stdin_client", client_path_);
    CopyExecutable(bin + "/libAmbrel.so", program_.Path("plugins/ambrel/libAmbrel.so"));
    CopyExecutable(bin + "/ambrel_restart_helper",
                   program_.Path("plugins/ambrel/ambrel_restart_helper"));
    // Both this update_url and the server_url of app.json lead to the loopback server, so the
    // requests built on either are answered by routes the tests set up.
    program_.WriteFile("plugins/ambrel/manifest.json",
                       "{\"dll_name\": \"libAmbrel.so\", \"update_url\": \"" + server_.BaseUrl() +
                           "\"}");
    // The values return in the checks: tn1 is a folder in the data paths and an argument of the
    // log uploader, and Zarn is the title the screenshot test gives its window.
    program_.WriteFile("app.json", "{\"pn\": \"pn1\", \"tn\": \"tn1\", \"server_url\": \"" +
                                       server_.BaseUrl() + "\", \"window_title_name\": \"Zarn\", "
                                       "\"ca_bundle\": \"" + ca_file_ + "\"}");
    WriteRecorder(program_.Path("Dravik"));
    // An opener in the program folder is no test hook of the shipped plug-in: it must not run.
    WriteRecorder(program_.Path("xdg-open"));
    fs::create_directories(program_.Path("opener"));
    WriteAppendingRecorder(program_.Path("opener/xdg-open"));
    // data_ itself is handed over as LOCALAPPDATA; the client keeps its files two folders further
    // down. Data() builds on this path, while data_.WriteFile needs the two folders spelled out.
    data_root_ = data_.path() + "/zarnclient/tarvolesk";
  }

  std::string Data(const std::string& relative) const { return data_root_ + "/" + relative; }

  zarn_testing::HttpTestServer server_;
  zarn_testing::HttpTestServer secure_{zarn_testing::HttpTestServer::Scheme::kHttps};
  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  std::string ca_file_;
  std::string client_path_;
  std::string data_root_;
  // Package bytes by module name for the upgrade test. The routes and the digests are both made
  // from these entries, so they cannot drift apart.
  std::map<std::string, std::string> zips_;
};

TEST_F(AmbrelEndToEnd, DownloadExtensionFromHttpsListsAndKeepsTheInstalledVersion) {
  const std::string zip = ZipBytes({{"manifest.json", "{\"dll_name\": \"libP.so\"}"},
                                    {"libP.so", "library bytes"}});
  secure_.ServeBody("/p.zip", zip);
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  // A format string: %s takes the digest, so one text serves for the honest request and for the
  // refused one. A further percent sign in it, say in the URL, would be read as a format too.
  const std::string params = "{\"config\": {\"extension_id\": \"plug\", \"extension_url\": \"" +
                             secure_.Url("/p.zip") + "\", \"extension_md5\": \"%s\", "
                             "\"extension_version\": \"1.0.0.1\"}}";
  char buffer[1024];
  std::snprintf(buffer, sizeof(buffer), params.c_str(), ems::Md5OfText(zip).c_str());
  Json::Value installed = client.Call("DownloadExtension", buffer);
  EXPECT_TRUE(installed["success"].asBool()) << installed;
  EXPECT_EQ(ReadFile(Data("extensions/tn1/plug/1.0.0.1/libP.so")), "library bytes");

  fs::create_directories(Data("extensions/tn1/plug/1.0.0.0"));  // broken: no manifest
  // The folder made above has a version for its name but no manifest. It must be missing from the
  // answer, and asking must have removed it from the disk.
  Json::Value all = Parse(client.Call("GetAllExtensionsVersions", "{}")["text"].asString());
  ASSERT_EQ(all["plug"].size(), 1u) << all;
  EXPECT_EQ(all["plug"][0].asString(), "1.0.0.1");
  EXPECT_FALSE(fs::exists(Data("extensions/tn1/plug/1.0.0.0")));

  // A digest of the right form, 32 hex digits, that does not belong to the package. The same
  // version is asked for again, so a download that unpacked before checking would show as damage
  // to the installed library.
  std::snprintf(buffer, sizeof(buffer), params.c_str(), "0123456789abcdef0123456789abcdef");
  Json::Value refused = client.Call("DownloadExtension", buffer);
  EXPECT_EQ(refused["code"].asInt(), 1009);
  EXPECT_EQ(ReadFile(Data("extensions/tn1/plug/1.0.0.1/libP.so")), "library bytes");
  EXPECT_EQ(client.Quit(), 0);
}

// A plug-in download killed while its package was coming left its staged folder: a fresh client
// removes it at its start, and an honest download then installs.
TEST_F(AmbrelEndToEnd, AnExtensionDownloadKilledMidwayLeavesNothingStagedAfterTheNextStart) {
  const std::string zip = ZipBytes({{"manifest.json", "{\"dll_name\": \"libP.so\"}"},
                                    {"libP.so", "library bytes"}});
  // The route keeps its answer back until ReleaseHeld, which leaves the download in the middle for
  // as long as the test needs. The bound of two minutes lies above the 60 and 30 seconds the test
  // may wait before it releases the route.
  zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  held.release_bound = std::chrono::minutes(2);
  server_.ServeBody("/held.zip", zip, held);
  server_.ServeBody("/p.zip", zip);
  // Just the URL differs between the two downloads; id, version and digest are the same, so the
  // second one installs exactly what the killed one was fetching.
  const auto params = [&zip](const std::string& url) {
    return "{\"config\": {\"extension_id\": \"plug\", \"extension_url\": \"" + url +
           "\", \"extension_md5\": \"" + ems::Md5OfText(zip) +
           "\", \"extension_version\": \"1.0.0.1\"}}";
  };
  const std::string staging = Data("extensions_staging/tn1");
  {
    ClientProcess killed;
    ASSERT_TRUE(killed.Start(client_path_, data_.path()));
    killed.Send("DownloadExtension " + params(server_.Url("/held.zip")));
    // Once the request has arrived the client is inside the download. That the staging folder
    // holds something now is what gives the check for an empty one at the end its meaning.
    ASSERT_TRUE(server_.WaitForRequests("/held.zip", 1, std::chrono::seconds(60)));
    ASSERT_FALSE(fs::is_empty(staging));
    // SIGKILL cannot be caught, so no destructor or exit handler of the client gets to tidy the
    // folder.
    ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
    ASSERT_TRUE(killed.WaitForExit(30000));
  }
  server_.ReleaseHeld("/held.zip");
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  // The answer comes after the start-up sweep and after this download's own staging, so the check
  // for an empty folder below covers the leftovers of both.
  EXPECT_TRUE(client.Call("DownloadExtension", params(server_.Url("/p.zip")))["success"].asBool());
  EXPECT_EQ(ReadFile(Data("extensions/tn1/plug/1.0.0.1/libP.so")), "library bytes");
  EXPECT_TRUE(fs::is_empty(staging)) << "a killed download's folder stayed";
  EXPECT_EQ(client.Quit(), 0);
}

TEST_F(AmbrelEndToEnd, OverlappingResourceDownloadsAnswerOnTheirOwnCallbacks) {
  const std::string a(300000, 'a');
  const std::string b(200000, 'b');
  // Sent in pieces of 50000 bytes, a.bin takes six and b.bin four, with 20 ms pauses. That leaves
  // time for progress answers and lets the downloads, sent right after one another, overlap.
  zarn_testing::HttpRouteOptions paced;
  paced.throttle_chunk_bytes = 50000;
  paced.throttle_pause = milliseconds(20);
  server_.ServeBody("/a.bin", a, paced);
  server_.ServeBody("/b.bin", b, paced);
  server_.Serve("GET", "/gone.zip",
                zarn_testing::HttpResponse::Text(
                    404, "<Error><Code>NoSuchKey</Code><Key>gone.zip</Key></Error>",
                    "application/xml"));
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  // No unpack folder is given, so the bodies need not be real zips: the runs of a and b are stored
  // just as they come.
  auto params = [&](const std::string& path, const std::string& name) {
    return "{\"resource_download_type\": \"zip\", \"resource_download_url\": \"" +
           server_.Url(path) + "\", \"resource_download_dir\": \"course\", "
           "\"resource_download_file_name\": \"" + name + "\"}";
  };
  int first = client.Send("DwonloadResourceZipFile " + params("/a.bin", "a.bin"));
  int second = client.Send("DwonloadResourceZipFile " + params("/b.bin", "b.bin"));
  int gone = client.Send("DwonloadResourceZipFile " + params("/gone.zip", "gone.zip"));
  // One row per download with the code its result must carry. The rows are checked in turn,
  // although the downloads run side by side and may end in another order.
  struct Expected {
    int call;
    const char* name;
    int code;
  } const kExpected[] = {{first, "a.bin", 0}, {second, "b.bin", 0}, {gone, "gone.zip", 1020}};
  for (const Expected& e : kExpected) {
    std::vector<Json::Value> answers;
    // The number of progress answers is not known beforehand, so the loop looks at the latest
    // answer until it is the result. It gives up after 400 rounds with 50 ms pauses, about 20
    // seconds, and the checks below then fail.
    for (int i = 0; i < 400; ++i) {
      answers = client.Answers(e.call, 1);
      if (!answers.empty() &&
          Parse(answers.back()["text"].asString())["type"].asString() == "download_result")
        break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_GE(answers.size(), 2u) << e.name;
    // The start answer must come first even when the host reports progress or the end very early;
    // HttpService holds such reports back until MarkStarted.
    EXPECT_EQ(Parse(answers[0]["text"].asString())["type"].asString(), "download_start");
    int results = 0;
    // Whatever follows the start is either the result or a progress answer of at most 100.
    // Counting the results shows that the end is told once and not again.
    for (size_t i = 1; i < answers.size(); ++i) {
      Json::Value body = Parse(answers[i]["text"].asString());
      if (body["type"].asString() == "download_result")
        ++results;
      else
        EXPECT_LE(body["progress"].asInt(), 100);
    }
    EXPECT_EQ(results, 1) << e.name;
    // The start and the result make two answers, so a third one means that at least one progress
    // answer came between them. The missing file is left out, as it may fail before there is any
    // progress.
    if (e.code == 0) {
      EXPECT_GE(answers.size(), 3u) << e.name << ": no progress answer";
    }
    EXPECT_EQ(answers.back()["code"].asInt(), e.code) << e.name;
    if (e.code == 1020) {  // NoSuchKey names the object key
      EXPECT_EQ(Parse(answers.back()["text"].asString())["file_name"].asString(), e.name);
    }
  }
  EXPECT_EQ(ReadFile(Data("localpages/tn1/class_resource/course/a.bin")), a);
  EXPECT_EQ(ReadFile(Data("localpages/tn1/class_resource/course/b.bin")), b);
  EXPECT_FALSE(fs::exists(Data("localpages/tn1/class_resource/course/gone.zip")));
  // Only resource downloads ran: nothing blocks an upgrade, nothing to cancel.
  EXPECT_EQ(client.Call("CancelUpgrade", "{}")["code"].asInt(), 1036);
  EXPECT_EQ(client.Quit(), 0);
}

// A re-download that is not right keeps both the good package and the
// lesson unpacked from it: an error answer without a body, a package whose
// digest is wrong, and one that does not unpack.
TEST_F(AmbrelEndToEnd, AReDownloadThatIsNotRightKeepsThePackageAndTheLesson) {
  const std::string good = ZipBytes({{"page.txt", "old lesson"}});
  const std::string other = ZipBytes({{"page.txt", "wrong lesson"}});
  server_.ServeBody("/good.zip", good);
  server_.ServeBody("/other.zip", other);
  // The front half of the good package with filler behind it. A zip is read from the record at its
  // end, which is lost here, so the unpack has to fail.
  server_.ServeBody("/broken.zip", good.substr(0, good.size() / 2) + std::string(200, 'x'));
  server_.Serve("GET", "/busy.zip", zarn_testing::HttpResponse::Text(503, ""));
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  // Every call aims at the same file, course/r.zip, and the same folder, unz, so a careless
  // re-download would write over the good copies. Gives the code of the result, or -1 when none
  // comes within 400 rounds.
  auto download = [&](const std::string& route, const std::string& md5) {
    const int call = client.Send(
        "DwonloadResourceZipFile {\"resource_download_type\": \"zip\", "
        "\"resource_download_url\": \"" + server_.Url(route) + "\", "
        "\"resource_download_dir\": \"course\", \"resource_download_file_name\": \"r.zip\", "
        "\"resource_download_unzip_dir\": \"unz\", \"resource_download_file_md5\": \"" + md5 +
        "\"}");
    std::vector<Json::Value> answers;
    for (int i = 0; i < 400; ++i) {
      answers = client.Answers(call, 1);
      if (!answers.empty() &&
          Parse(answers.back()["text"].asString())["type"].asString() == "download_result")
        return answers.back()["code"].asInt();
      std::this_thread::sleep_for(milliseconds(50));
    }
    return -1;
  };
  // Puts the good package and its lesson in place. Without them the checks after each failure
  // would have nothing to compare with, hence the ASSERT.
  ASSERT_EQ(download("/good.zip", ems::Md5OfText(good)), 0);
  struct Case {
    const char* route;
    std::string md5;
    int code;
  } const cases[] = {
      {"/busy.zip", "", 1020},
      {"/other.zip", ems::Md5OfText(good), 1021},
      {"/broken.zip", "", 1022},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(download(c.route, c.md5), c.code);
    EXPECT_EQ(ReadFile(Data("localpages/tn1/class_resource/course/r.zip")), good);
    EXPECT_EQ(ReadFile(Data("localpages/tn1/class_resource/unz/page.txt")), "old lesson");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Data("localpages/tn1/class_resource")))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no set order, so the names are sorted before they are compared. A
    // temporary folder left by the failed unpack would be a third name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"course", "unz"})) << "left beside the lesson";
    EXPECT_EQ(fs::directory_iterator(Data("localpages/tn1/class_resource/course"))->path().filename(),
              "r.zip");
  }
  // An unpack cut by the end of the process left its new folder beside the lesson: the next
  // unpack removes it.
  fs::create_directories(Data("localpages/tn1/class_resource/unz.unzip.aB3dE9/sub"));
  // This download has to succeed, as it is the unpack that sweeps. The lesson changes to the text
  // of the other package, and the folder planted above must be missing from the listing that
  // follows.
  EXPECT_EQ(download("/other.zip", ""), 0);
  EXPECT_EQ(ReadFile(Data("localpages/tn1/class_resource/unz/page.txt")), "wrong lesson");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Data("localpages/tn1/class_resource")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"course", "unz"}));
  EXPECT_EQ(client.Quit(), 0);
}

// The result answer of the resource download sent as |call|; null when none came within
// |timeout_ms|.
Json::Value DownloadResult(zarn_testing::StdinClientProcess* client, int call, int timeout_ms) {
  return client->WaitFor(
      [call](const Json::Value& line) {
        // Lines of the call without a success member are passed over, and so are the start and
        // progress answers, which carry another type in their text.
        return line["call"].asInt() == call && line.isMember("success") &&
               Parse(line["text"].asString())["type"].asString() == "download_result";
      },
      timeout_ms);
}

// A storage that answers an error with half a gigabyte: the client looks only at the head of
// the body, so it still names the missing object of a "NoSuchKey" answer, keeps nothing of
// either body, and its peak memory stays far below the body's size.
TEST_F(AmbrelEndToEnd, AHugeErrorBodyIsLookedAtOnlyInItsHead) {
  // 512 MiB, or 524288 KiB, against a bound of 196608 KiB for the client's peak. The gap is wide
  // enough that reading the body whole cannot pass by chance.
  constexpr size_t kBodyBytes = 512u << 20;
  // The client's own memory, the transfer's buffers and the 64 KiB head: the whole body would
  // be 512 MiB more.
  constexpr long kPeakBoundKib = 192 * 1024;
  const std::string no_such_key = "<Error><Code>NoSuchKey</Code><Key>big/gone.zip</Key></Error>";
  // The second body begins with 64 KiB of blanks, so the error text starts right after the head.
  // It is 60 characters long and the body ends 1 KiB past the head, so the text is sent whole and
  // is missed for its place alone.
  struct Case {
    const char* route;
    std::string body;       // before the filler
    size_t size;            // with the filler
    const char* file_name;  // "": the local target path
  } const cases[] = {
      {"/gone.zip", no_such_key, kBodyBytes, "big/gone.zip"},
      // Past the head the body is not looked at: this answer names no object.
      {"/late.zip", std::string(64 * 1024, ' ') + no_such_key, 65 * 1024, ""},
  };
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // One body served at a time: the test holds half a gigabyte, not one per case.
    server_.ClearRoutes();
    std::string body = c.body;
    // Pads with blanks behind the error text, which leaves the text itself untouched because both
    // sizes are larger than what is there.
    body.resize(c.size, ' ');
    // In pieces: the server gives each write 30 seconds, and a sanitizer build on a busy
    // machine reads half a gigabyte more slowly than that.
    zarn_testing::HttpRouteOptions pieces;
    // Pieces of 4 MiB make 128 writes of the large body, each with a time limit of its own. No
    // pause is asked for, so the transfer is not slowed on purpose.
    pieces.throttle_chunk_bytes = 4u << 20;
    server_.Serve("GET", c.route,
                  zarn_testing::HttpResponse::Text(404, std::move(body), "application/xml"),
                  pieces);
    const int call = client.Send(
        "DwonloadResourceZipFile {\"resource_download_type\": \"zip\", "
        "\"resource_download_url\": \"" +
        server_.Url(c.route) +
        "\", "
        "\"resource_download_dir\": \"course\", \"resource_download_file_name\": \"r.zip\"}");
    const Json::Value result = DownloadResult(&client, call, 300000);
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result["code"].asInt(), 1020);
    const std::string file_name = Parse(result["text"].asString())["file_name"].asString();
    // When the head names an object, its key is the file name of the answer; otherwise the answer
    // falls back to the full path the download was meant for.
    EXPECT_EQ(file_name, *c.file_name ? std::string(c.file_name)
                                      : Data("localpages/tn1/class_resource/course/r.zip"))
        << result;
    // The error body must leave neither a target file nor a temporary one in the staging folder.
    EXPECT_FALSE(fs::exists(Data("localpages/tn1/class_resource/course/r.zip")));
    EXPECT_TRUE(fs::is_empty(Data("class_resource_staging/tn1")));
  }
  // VmHWM is the highest resident size the process has reached, so one reading after the loop
  // covers both downloads. It has to be taken before Quit, while the process still has its entry
  // under /proc.
  const long peak = zarn_testing::StatusKib(client.pid(), "VmHWM:");
  // A reading of 0 would pass the upper bound without proving anything.
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakBoundKib) << "the error body was read whole";
  EXPECT_EQ(client.Quit(), 0);
}

// A package downloaded into the folder it unpacks into, into one above it or into one below
// it: through the client's own network, each answers 0 and keeps the package beside the
// lesson.
TEST_F(AmbrelEndToEnd, APackageInsideOrAboveItsLessonIsKept) {
  const std::string zip = ZipBytes({{"page.txt", "lesson"}});
  server_.ServeBody("/les.zip", zip);
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  // The pairs cover the three positions: the package in the unpack folder itself, in the folder
  // above it, and in a folder below it. In the last one the unpack replaces c and takes c/sub with
  // it, so that folder must be made again before the package can take its place.
  struct Case {
    const char* dir;
    const char* unzip;
  } const cases[] = {{"a", "a"}, {"b", "b/lesson"}, {"c/sub", "c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + std::string(" ") + c.unzip);
    const int call = client.Send(
        "DwonloadResourceZipFile {\"resource_download_type\": \"zip\", "
        "\"resource_download_url\": \"" +
        server_.Url("/les.zip") +
        "\", "
        "\"resource_download_dir\": \"" +
        c.dir +
        "\", "
        "\"resource_download_file_name\": \"les.zip\", \"resource_download_unzip_dir\": \"" +
        c.unzip + "\"}");
    const Json::Value result = DownloadResult(&client, call, 60000);
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result["code"].asInt(), 0) << result;
    // The package is compared byte for byte and the lesson by its text, since either step could
    // wipe out what the other has just put there.
    EXPECT_EQ(ReadFile(Data("localpages/tn1/class_resource/" + std::string(c.dir) + "/les.zip")),
              zip);
    EXPECT_EQ(ReadFile(Data("localpages/tn1/class_resource/" + std::string(c.unzip) + "/page.txt")),
              "lesson");
  }
  EXPECT_EQ(client.Quit(), 0);
}

TEST_F(AmbrelEndToEnd, FileStoreKeepsCallOrderAcrossUninitialize) {
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  std::string expected;
  int last = 0;
  // The writes are sent without waiting for their answers, so many can be under way at once. Mode
  // 0 appends and mode 1 starts the file anew: the write with i = 100 drops all before it, and the
  // file must end as "100,101," and so on up to "299,".
  for (int i = 0; i < 300; ++i) {
    int mode = i == 100 ? 1 : 0;
    if (mode == 1)
      expected.clear();
    expected += std::to_string(i) + ",";
    last = client.Send("WriteFile {\"path\": \"n/list.txt\", \"content\": \"" + std::to_string(i) +
                       ",\", \"mode\": " + std::to_string(mode) + "}");
  }
  // Asked while writes may still be waiting. The read has to take its turn behind them, or the
  // content would stop short of 299.
  Json::Value read = client.Call("ReadFile", "{\"path\": \"n/list.txt\"}");
  EXPECT_EQ(Parse(read["text"].asString())["content"].asString(), expected);
  EXPECT_EQ(client.Answer(last)["text"].asString(), "{}");

  for (int i = 300; i < 400; ++i) {
    expected += std::to_string(i) + ",";
    last = client.Send("WriteFile {\"path\": \"n/list.txt\", \"content\": \"" + std::to_string(i) +
                       ",\", \"mode\": 0}");
  }
  // The answer to the last write is awaited first; the file is then read straight from the disk
  // after uninit, without the plug-in in between.
  client.Answer(last);
  ASSERT_TRUE(client.Acknowledged(client.Send("uninit")));
  EXPECT_EQ(ReadFile(Data("doodle/n/list.txt")), expected);
  // After a second init in the same process the store must work again and append to the existing
  // file rather than begin a new one.
  ASSERT_TRUE(client.Acknowledged(client.Send("init")));
  EXPECT_EQ(client.Call("WriteFile", "{\"path\": \"n/list.txt\", \"content\": \"end\", \"mode\": 0}")
                ["text"].asString(),
            "{}");
  EXPECT_EQ(Parse(client.Call("ReadFile", "{\"path\": \"n/list.txt\"}")["text"].asString())
                ["content"].asString(),
            expected + "end");
  EXPECT_EQ(client.Quit(), 0);
}

// Replacements killed at each step of their write (each in a folder of its own, so none sweeps
// another's) and one still being written: a fresh client removes the killed ones at its start and
// lists only whole files, and leaves the living writer its file.
TEST_F(AmbrelEndToEnd, AFreshClientListsOnlyWholeFilesAfterKilledWrites) {
  using platform::base::WholeFileWriter;
  // One entry for each point at which a write can be cut: after the temporary file is opened,
  // written, synced and closed. The rename has not happened at any of them, so the target must
  // still hold its old text.
  const WholeFileWriter::Step kSteps[] = {WholeFileWriter::kStepOpened,
                                          WholeFileWriter::kStepWritten,
                                          WholeFileWriter::kStepSynced,
                                          WholeFileWriter::kStepClosed};
  int folder_index = 0;
  for (const WholeFileWriter::Step step : kSteps) {
    const std::string target = Data("doodle/s" + std::to_string(folder_index++) + "/list.txt");
    fs::create_directories(fs::path(target).parent_path());
    std::ofstream(target) << "whole";
    // The new content is 1 MiB of x, so any part of it that reached the target would stand out
    // against "whole".
    ASSERT_TRUE(zarn_testing::KillWriteAt(step, [&] {
      platform::base::WriteWholeFile(target, std::string(1 << 20, 'x'));
    }));
  }
  fs::create_directories(Data("doodle/n"));
  std::ofstream(Data("doodle/n/list.txt")) << "whole";
  // This writer belongs to the test process and stays open while the client starts. Its temporary
  // file looks like the killed ones by name, yet the sweep has to tell that its writer is still
  // alive.
  WholeFileWriter living(Data("doodle/n/list.txt"));
  ASSERT_EQ(living.Open(), platform::base::kWholeFileOk);
  const auto leftovers = [&] {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Data("doodle")))
      count += platform::base::IsWholeFileTemporaryName(entry.path().filename()) ? 1 : 0;
    return count;
  };
  // Four files from the killed writes and one from the living writer. The count shows that the
  // kills did leave something for the client to remove.
  ASSERT_EQ(leftovers(), 5);

  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  // folder_index is 4 here, so i from 0 to 3 visits s0 to s3 and the extra round with i = 4 visits
  // n, the folder of the living writer.
  for (int i = 0; i <= folder_index; ++i) {
    const std::string folder = i < folder_index ? "s" + std::to_string(i) : "n";
    const Json::Value listed =
        Parse(client.Call("ListFile", "{\"path\": \"" + folder + "\"}")["text"].asString())
            ["file_list"];
    // In n the temporary file still lies beside list.txt, so a single entry there means that the
    // listing leaves such names out.
    ASSERT_EQ(listed.size(), 1u) << listed.toStyledString();
    EXPECT_EQ(listed[0].asString(), folder + "/list.txt");
    EXPECT_EQ(ReadFile(Data("doodle/" + folder + "/list.txt")), "whole");
  }
  EXPECT_EQ(leftovers(), 1) << "the living writer's file went, or a killed one stayed";
  EXPECT_TRUE(living.Write("new", 3));
  // The commit renames the temporary file over the target, which proves that the sweep left the
  // writer a usable file. The running client then reads the new text, and no temporary name
  // remains.
  EXPECT_EQ(living.Commit(platform::base::WholeFileCheck()), platform::base::kWholeFileOk);
  EXPECT_EQ(Parse(client.Call("ReadFile", "{\"path\": \"n/list.txt\"}")["text"].asString())
                ["content"].asString(),
            "new");
  EXPECT_EQ(leftovers(), 0);
  EXPECT_EQ(client.Quit(), 0);
}

TEST_F(AmbrelEndToEnd, StartedProgramsGetTheirArgvAndNothingElseStarts) {
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  EXPECT_TRUE(client.Call("UploadLogFile", "{}")["success"].asBool());
  std::string expected = "--type=log\n--path=" + data_root_ + "\n--tn=tn1\n";
  // The recorder writes one argument at a time, so the loop waits for the whole text; stopping at
  // the first content could catch a half-written record. It gives the program about 5 seconds.
  for (int i = 0; i < 200 && ReadFile(program_.Path("Dravik.argv")) != expected; ++i)
    std::this_thread::sleep_for(milliseconds(25));
  EXPECT_EQ(ReadFile(program_.Path("Dravik.argv")), expected);

  // The ampersand, the $(id) and the semicolon would each be acted on by a shell. Arriving
  // unchanged on a single line shows that the URL was passed as one argument with no shell
  // between.
  const std::string url = "http://example.test/a?b=1&c=$(id);x";
  EXPECT_TRUE(client.Call("OpenUrl", "{\"url\": \"" + url + "\"}")["success"].asBool());
  for (int i = 0; i < 200 && ReadFile(program_.Path("opener/xdg-open.argv")).empty(); ++i)
    std::this_thread::sleep_for(milliseconds(25));
  EXPECT_EQ(ReadFile(program_.Path("opener/xdg-open.argv")), url + "\n");
  EXPECT_FALSE(fs::exists(program_.Path("xdg-open.argv")));

  // The opener's recorder appends, so the old trace has to go before the refused URLs are tried.
  fs::remove(program_.Path("opener/xdg-open.argv"));
  // Three schemes other than http and https: a local file, a script and one of the client's own
  // kind. Each must be answered with an error as well as start nothing.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "zarn://x/y"}) {
    Json::Value answer = client.Call("OpenUrl", std::string("{\"url\": \"") + refused + "\"}");
    EXPECT_EQ(answer["code"].asInt(), 7) << refused;
    EXPECT_EQ(Parse(answer["text"].asString())["ret"].asBool(), false) << refused;
  }
  // The opener starts within the call that opens a URL, so one opened after
  // the refused ones has been started after any of theirs: once it has left
  // its trace, a refused URL that started the opener would have left its own.
  const std::string after = "https://example.test/after";
  EXPECT_TRUE(client.Call("OpenUrl", "{\"url\": \"" + after + "\"}")["success"].asBool());
  for (int i = 0; i < 200 && ReadFile(program_.Path("opener/xdg-open.argv")).empty(); ++i)
    std::this_thread::sleep_for(milliseconds(25));
  // The comparison is with the whole record: a refused URL that had reached the opener would stand
  // as a line of its own beside this one.
  EXPECT_EQ(ReadFile(program_.Path("opener/xdg-open.argv")), after + "\n");
  EXPECT_EQ(client.Quit(), 0);
}

TEST_F(AmbrelEndToEnd, RestartEndsTheClientByPidAndStartsItWithoutArguments) {
  // A second client running the same executable. A restart that looked for its target by program
  // name instead of PID would end this one as well.
  ClientProcess bystander;
  ASSERT_TRUE(bystander.Start(client_path_, data_.path()));
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  client.Send("Restart {}");
  EXPECT_TRUE(client.WaitForExit(20000));
  std::string started;
  // The old client is gone by now, and the new one is no child of the test, so its record in the
  // program folder is what shows that it started. The wait is about 10 seconds at most.
  for (int i = 0; i < 400 && started.empty(); ++i) {
    started = ReadFile(program_.Path("started.txt"));
    std::this_thread::sleep_for(milliseconds(25));
  }
  std::istringstream record(started);
  // An empty record leaves both values as they are, and neither 0 for the PID nor -1 for the
  // arguments passes the checks. Starting the count at 0 would let a missing record look like a
  // start without arguments.
  long pid = 0;
  int arguments = -1;
  record >> pid >> arguments;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(arguments, 0);
  EXPECT_TRUE(platform::os::IsProcessAlive(bystander.pid()));
  EXPECT_EQ(bystander.Quit(), 0);
}

// The final answer of a job: its first failure-operation answer.
Json::Value FinalAnswer(ClientProcess& client, int call) {
  // Asks for one answer more each round, so with three progress answers the fourth round finds the
  // end. Progress comes with success true and the end with success false even when its code is 0,
  // which is why callers check the code. Fewer answers than asked for means that the wait ran out,
  // and gives null.
  for (size_t count = 1; count < 1000; ++count) {
    std::vector<Json::Value> answers = client.Answers(call, count);
    if (answers.size() < count)
      return Json::Value();
    if (!answers.back()["success"].asBool())
      return answers.back();
  }
  return Json::Value();
}

TEST_F(AmbrelEndToEnd, CheckForUpgradeThenUpgradeAllSwapsThePagesAndACancelKeepsThem) {
  // The same folder as Data("localpages/tn1/"), written out from the root of data_ because
  // WriteFile takes paths relative to that.
  const std::string pages = "zarnclient/tarvolesk/localpages/tn1/";
  data_.WriteFile(pages + "index.html", "old index");
  data_.WriteFile(pages + "index_version.json", "{\"version\": \"1.0.0.1\"}");
  for (const char* module : {"m1", "m2"}) {
    data_.WriteFile(pages + module + "/version.json", "{\"version\": \"1.0.0.1\"}");
    data_.WriteFile(pages + module + "/a.txt", std::string("old ") + module);
  }
  // The index package has its files at the top level, while a module's package keeps them in a
  // folder with the module's name.
  zips_["index"] = ZipBytes({{"index.html", "new index"},
                             {"index_version.json", "{\"version\": \"1.0.0.2\"}"}});
  for (const char* module : {"m1", "m2"}) {
    zips_[module] = ZipBytes({{std::string(module) + "/version.json", "{\"version\": \"1.0.0.2\"}"},
                              {std::string(module) + "/a.txt", std::string("new ") + module}});
  }
  for (const auto& zip : zips_)
    server_.ServeBody("/" + zip.first + ".zip", zip.second);
  const std::string extension_zip =
      ZipBytes({{"ext1/1.0.0.3/manifest.json", "{\"dll_name\": \"libE.so\"}"},
                {"ext1/1.0.0.3/libE.so", "extension"}});
  server_.ServeBody("/ext.zip", extension_zip);
  // Builds one entry of upgrade_info with the digest of the very bytes the server hands out.
  // |extra| goes in before the closing brace, so when it is not empty it must begin with a comma.
  auto ItemFor = [&](const std::string& module, const std::string& extra) {
    const std::string path = "/" + module + ".zip";
    const std::string md5 = ems::Md5OfText(zips_[module]);
    return "{\"module_name\": \"" + module + "\", \"version\": \"1.0.0.2\", \"download_url\": \"" +
           server_.Url(path) + "\", \"md5\": \"" + md5 + "\"" + extra + "}";
  };
  std::string description;
  {
    const std::string extensions = ", \"extensions\": [{\"extension_name\": \"ext1\", \"version\": "
                             "\"1.0.0.3\", \"download_url\": \"" + server_.Url("/ext.zip") +
                             "\", \"md5\": \"" + ems::Md5OfText(extension_zip) + "\"}]";
    description = "{\"upgrade_type\": \"all\", \"upgrade_info\": [" + ItemFor("index", "") +
                  ", " + ItemFor("m1", extensions) + ", " + ItemFor("m2", "") + "]}";
  }
  server_.Serve("POST", "/architecture/get/update/info",
                zarn_testing::HttpResponse::Text(200, "{\"data\": " + description + "}"));
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  Json::Value check = client.Call("CheckForUpgrade", "{\"upgrade_type\": \"all\"}");
  ASSERT_TRUE(check["success"].asBool()) << check;
  // The page's part is played here: what the check answered under "data" is handed on to Upgrade
  // unchanged, so the two calls must agree on its form.
  Json::Value data = Parse(check["text"].asString())["data"];
  ASSERT_TRUE(data.isObject()) << check;
  Json::StreamWriterBuilder writer;
  // An empty indentation keeps the JSON on one line, as a command sent to the client over stdin
  // needs.
  writer["indentation"] = "";

  int upgrade = client.Send("Upgrade " + Json::writeString(writer, data));
  Json::Value done = FinalAnswer(client, upgrade);
  EXPECT_EQ(done["code"].asInt(), 0) << done;
  EXPECT_EQ(done["text"].asString(), "{}");
  // Starting from -1 lets the first answer be 0. The percentages may repeat but not fall from one
  // package to the next, and the last must be 100, which JobControl::OnProgress passes on unscaled
  // for the last package.
  int last = -1;
  for (const Json::Value& answer : client.Answers(upgrade, 1)) {
    if (!answer["success"].asBool())
      break;
    int percent = Parse(answer["text"].asString())["ret"].asInt();
    EXPECT_GE(percent, last);
    EXPECT_LE(percent, 100);
    last = percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(ReadFile(Data("localpages/tn1/index.html")), "new index");
  EXPECT_EQ(ReadFile(Data("localpages/tn1/m1/a.txt")), "new m1");
  EXPECT_EQ(ReadFile(Data("localpages/tn1/m2/a.txt")), "new m2");
  EXPECT_EQ(ReadFile(Data("extensions/tn1/ext1/1.0.0.3/libE.so")), "extension");
  // The download folder and the .old names would be the traces of an upgrade that did not tidy up
  // after its swap.
  for (const char* leftover : {"download_tmp", "index.html.old", "m1.old", "m2.old"})
    EXPECT_FALSE(fs::exists(Data(std::string("localpages/tn1/") + leftover))) << leftover;

  // A cancelled run: the slow package is still arriving when the cancel comes.
  zarn_testing::HttpRouteOptions crawling;
  // The headers and names of this zip alone take more than 200 bytes, so at 64 bytes a piece it
  // needs at least four pieces with pauses of 100 ms. That is the time the cancel has to arrive
  // in.
  crawling.throttle_chunk_bytes = 64;
  crawling.throttle_pause = milliseconds(100);
  const std::string slow_zip = ZipBytes({{"m2/version.json", "{\"version\": \"1.0.0.3\"}"},
                                         {"m2/a.txt", "newer m2"}});
  server_.ServeBody("/slow.zip", slow_zip, crawling);
  std::string slow = "{\"upgrade_type\": \"module\", \"upgrade_info\": [{\"module_name\": \"m2\", "
                     "\"version\": \"1.0.0.3\", \"download_url\": \"" + server_.Url("/slow.zip") +
                     "\", \"md5\": \"" + ems::Md5OfText(slow_zip) + "\"}]}";
  int cancelled = client.Send("Upgrade " + slow);
  // Without this wait the cancel could come before the transfer had begun, and the test would not
  // show that a running one is cut.
  ASSERT_TRUE(server_.WaitForRequests("/slow.zip", 1, milliseconds(10000)));
  EXPECT_TRUE(client.Call("CancelUpgrade", "{}")["success"].asBool());
  EXPECT_EQ(FinalAnswer(client, cancelled)["code"].asInt(), 1037);
  // The text is that of the first upgrade, not the "newer m2" of the cancelled one: the pages
  // change only after a package has come in whole.
  EXPECT_EQ(ReadFile(Data("localpages/tn1/m2/a.txt")), "new m2");
  EXPECT_FALSE(fs::exists(Data("localpages/tn1/download_tmp")));

  const std::string pack = ZipBytes({{"pack/file.txt", "packed"}});
  server_.ServeBody("/pack.zip", pack);
  // The package's top folder is pack and the name asked for is renamed, so the file is expected in
  // work/renamed. The URL carries a query to show that it reaches the server and stays out of the
  // file names.
  std::string unzip = "{\"file_path\": \"" + Data("work") + "\", \"file_url\": \"" +
                      server_.Url("/pack.zip?x=1") + "\", \"file_md5\": \"" + ems::Md5OfText(pack) +
                      "\", \"file_name\": \"renamed\"}";
  // This job shares the busy slot with Upgrade, so its success also shows that the cancel before
  // it ended with its own job.
  Json::Value unzipped = FinalAnswer(client, client.Send("DownLoadAndUnzip " + unzip));
  EXPECT_EQ(unzipped["code"].asInt(), 0) << unzipped;
  EXPECT_EQ(ReadFile(Data("work/renamed/file.txt")), "packed");
  EXPECT_EQ(server_.RequestsTo("/pack.zip")[0].query, "x=1");
  EXPECT_EQ(client.Quit(), 0);
}

TEST_F(AmbrelEndToEnd, ProxyListReachesThePageWithoutCredentials) {
  // The server's answer holds the address together with a user name and a password. The plug-in is
  // expected to pass on the address and take the other two out before the page sees the list.
  server_.Serve("POST", "/get/agency/ip/list",
                zarn_testing::HttpResponse::Text(
                    200, "{\"data\": [{\"agency_ip\": \"1.2.3.4\", \"user_name\": \"u\", "
                         "\"password\": \"p\"}]}"));
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path()));
  Json::Value answer =
      client.Call("RequestProxyConfig", "{\"application_id\": \"a\", \"secret_id\": \"s\"}");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  Json::Value list = Parse(answer["text"].asString());
  EXPECT_EQ(list["data"][0]["agency_ip"].asString(), "1.2.3.4");
  EXPECT_FALSE(list["data"][0].isMember("user_name"));
  EXPECT_FALSE(list["data"][0].isMember("password"));
  EXPECT_EQ(client.Quit(), 0);
}

TEST_F(AmbrelEndToEnd, ScreenshotOfAnXvfbWindowMatchesItsColours) {
  Xvfb xvfb;
  // A machine without a usable Xvfb skips the test instead of failing it, since the capture cannot
  // be tried there.
  if (!xvfb.Start())
    GTEST_SKIP() << "Xvfb cannot start";
  // Titled as app.json's window_title_name, so a call without window_name
  // finds it.
  TestWindow window;
  ASSERT_TRUE(window.Open(xvfb.display(), "Zarn"));
  ClientProcess client;
  ASSERT_TRUE(client.Start(client_path_, data_.path(), xvfb.display()));

  // A point of the saved picture, counted from the picture's own corner and not from the window's,
  // with the colour expected there.
  struct Probe {
    int x;
    int y;
    uint32_t colour;
  };
  struct Case {
    const char* name;
    std::string params;
    int width;
    int height;
    std::vector<Probe> probes;
  } const kCases[] = {
      {"default rectangle", "{\"live_id\": \"l1\", \"filename\": \"a.jpg\"}", kWindowWidth,
       kWindowHeight,
       {{kWindowWidth / 4, kWindowHeight / 2, kLeftColour},
        {3 * kWindowWidth / 4, kWindowHeight / 2, kRightColour}}},
      // Straddles the border between the halves at x 100: 30 columns each side.
      {"given rectangle", "{\"window_name\": \"Zarn\", \"live_id\": \"l1\", \"filename\": "
                          "\"b.jpg\", \"x\": 70, \"y\": 20, \"width\": 60, \"height\": 40}",
       60, 40, {{10, 20, kLeftColour}, {50, 20, kRightColour}}},
  };
  for (const Case& c : kCases) {
    Json::Value answer = client.Call("Screenshot", c.params);
    ASSERT_TRUE(answer["success"].asBool()) << c.name << " " << answer;
    RgbPicture picture;
    ASSERT_TRUE(DecodeJpegFile(
        Data("localpages/tn1/snapshot/l1/") + Parse(c.params)["filename"].asString(), &picture))
        << c.name;
    // The size is checked before the probes, so that their coordinates lie inside the picture.
    ASSERT_EQ(picture.width, c.width) << c.name;
    ASSERT_EQ(picture.height, c.height) << c.name;
    for (const Probe& probe : c.probes) {
      // JPEG is lossy even at quality 100, so the colours are compared with some tolerance. The
      // probes also keep away from the border, where the two halves blur into each other.
      EXPECT_TRUE(NearColour(picture.At(probe.x, probe.y), probe.colour))
          << c.name << " at " << probe.x << "," << probe.y;
    }
  }

  // A title that no window has must give an error and leave no file behind, not even an empty one.
  Json::Value unknown = client.Call(
      "Screenshot",
      "{\"window_name\": \"No Such Window\", \"live_id\": \"l1\", \"filename\": \"u.jpg\"}");
  EXPECT_EQ(unknown["code"].asInt(), 8) << unknown;
  EXPECT_EQ(Parse(unknown["text"].asString())["ret"].asString(), "{}");
  EXPECT_FALSE(fs::exists(Data("localpages/tn1/snapshot/l1/u.jpg")));
  EXPECT_EQ(client.Quit(), 0);
}

}  // namespace
}  // namespace ambrel_test
