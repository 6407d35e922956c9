// Tasks against the loopback HTTPS server with the real curl, bspatch and 7z
// behind recording wrappers: one start state per case.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/os/tool_runner.h"
#include "plugins/hollin/downloader_helpers.h"
#include "plugins/hollin/tests/preload_fixture.h"

namespace hollin_test {
namespace {

namespace fs = std::filesystem;
using Fixture = PreloadFixture;

// The folder full/ is what the cases with a fileName rename, while top.txt lies outside it and
// shows that the rest of the package arrived too.
const std::vector<std::pair<std::string, std::string>> kFullEntries = {
    {"full/a.txt", "A"}, {"full/b/c.txt", "C"}, {"top.txt", "T"}};

// Built once, because callers ask for it several times, for the body, the size and the MD5, and
// these must agree.
std::string FullZip() {
  static const std::string bytes = ZipOf(kFullEntries);
  return bytes;
}
// The old package has no full/b/c.txt. Finding that file after a patch therefore shows that the
// new package was unpacked and not this one.
std::string OldZip() {
  static const std::string bytes = ZipOf({{"full/a.txt", "old A"}, {"top.txt", "old"}});
  return bytes;
}

// A zip whose last entry's recorded CRC does not match its bytes: every reader takes the
// names, and an unpacker fails only once it has written the entries before it.
std::string BadCrcZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string bytes = ZipOf(entries);
  const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4);
  // A zip records each entry twice, in a local header before its data and in the central directory
  // at the end. The search runs from the back, so it finds the last entry in both places.
  const size_t local_at = bytes.rfind(local), central_at = bytes.rfind(central);
  if (local_at == std::string::npos || central_at == std::string::npos)
    return std::string();
  // The CRC starts 14 bytes into a local header and 16 bytes into a central one. Both get the same
  // change, so the two records still agree with each other and only the data contradicts them.
  bytes[local_at + 14] ^= 0x5a;
  bytes[central_at + 16] ^= 0x5a;
  return bytes;
}

// A ustar archive: each entry a name, a content, a type ('0' file, '1' hard link, '2' symbolic
// link) and a link target.
struct TarEntry {
  // The defaults let a plain file be written as a pair of name and content. Only links need the
  // type and the target.
  TarEntry(std::string name, std::string content, char type = '0', std::string link = "")
      : name(std::move(name)), content(std::move(content)), type(type), link(std::move(link)) {}
  std::string name;
  std::string content;
  char type;
  std::string link;
};

// Each entry becomes a header block of 512 bytes, followed for files by the content padded to
// whole blocks. Names and link targets longer than 100 bytes are cut, so the entries have to stay
// below that.
std::string TarOf(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const TarEntry& e : entries) {
    std::string header(512, '\0');
    auto put = [&header](size_t at, size_t width, const std::string& text) {
      // The number of bytes replaced equals the number written, so the header stays 512 bytes long
      // and the later fields keep their offsets.
      header.replace(at, std::min(width, text.size()), text.substr(0, width));
    };
    // Numbers are stored as octal digits with leading zeros, one digit fewer than the field is
    // wide, and the last byte stays zero as the end mark. The mode 0644 in a field of 8 becomes
    // "0000644" and a zero byte.
    auto octal = [&put](size_t at, size_t width, unsigned long value) {
      char text[32];
      std::snprintf(text, sizeof text, "%0*lo", static_cast<int>(width - 1), value);
      put(at, width - 1, text);
    };
    put(0, 100, e.name);
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    // Links carry no data blocks, so their size must be 0. Otherwise a reader would skip the next
    // header as if it were content.
    octal(124, 12, e.type == '0' ? e.content.size() : 0);
    octal(136, 12, 0);
    header[156] = e.type;
    put(157, 100, e.link);
    put(257, 6, "ustar");
    put(263, 2, "00");
    // The checksum is defined over the header with its own field filled with eight spaces, so
    // these go in after all other fields and before the sum.
    header.replace(148, 8, "        ");
    unsigned long sum = 0;
    // The bytes are added as unsigned values. With a signed char, a byte above 127 in a name would
    // lower the sum and readers would reject the header.
    for (unsigned char c : header)
      sum += c;
    // A width of 7 writes six digits over the first six spaces. The two spaces left after them end
    // the field.
    octal(148, 7, sum);
    out += header;
    if (e.type == '0') {
      out += e.content;
      // The outer remainder matters for content that already fills its blocks: 4 bytes get 508
      // zeros, while 0 or 512 bytes get none.
      out.append((512 - e.content.size() % 512) % 512, '\0');
    }
  }
  // Two blocks of zeros mark the end of a tar.
  out.append(1024, '\0');
  return out;
}

// Items for archives served under a zip's name, one per entry list.
std::vector<Json::Value> TarItems(Fixture& f, const std::vector<std::vector<TarEntry>>& archives) {
  std::vector<Json::Value> items;
  for (size_t i = 0; i < archives.size(); ++i) {
    const std::string bytes = TarOf(archives[i]);
    // The index gives each archive its own URL and id, so the downloaded files do not overwrite
    // each other. The name ends in .zip although the bytes are a tar.
    const std::string url = "/pkg/evil-tar" + std::to_string(i) + ".zip";
    f.server_.ServeBody(url, bytes);
    items.push_back(f.FullItem("evil" + std::to_string(i), url, bytes));
  }
  return items;
}

// A bzip2-compressed tar of one all-zero entry of nearly 8 GiB, a few kilobytes on the wire:
// reading it through takes tens of seconds. Made from repeated bzip2 streams (one of 64 MiB
// of zeros), which readers take as one.
std::string ZeroBombTar(Fixture& f) {
  const uint64_t member = 64ull << 20;
  // The size field holds eleven octal digits, so it ends just below 8 GiB. 128 pieces of 64 MiB
  // would be exactly 8 GiB and need a twelfth digit; 127 give 77400000000, which fits.
  const uint64_t members = 127;
  // Only the header block of an empty file is kept. Its size is then replaced, since the real
  // content never exists in memory.
  std::string header = TarOf({{"zeros.bin", ""}}).substr(0, 512);
  // The size field, in octal, and the checksum again.
  char size[13];
  std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(member * members));
  header.replace(124, 11, size);
  // The new size changes the sum, so the checksum field is set back to spaces and counted again,
  // as in TarOf.
  header.replace(148, 8, "        ");
  unsigned long sum = 0;
  for (unsigned char c : header)
    sum += c;
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06lo", sum);
  header.replace(148, 7, std::string(checksum, 6) + '\0');
  f.temp_.WriteFile("bomb_head", header);
  // The zeros are compressed once and that stream is appended 127 times, which keeps the making
  // quick. Each piece is a multiple of 512 bytes, so no padding is needed before the last stream,
  // the two zero blocks that end the tar. With set -e, a step that fails ends the script with an
  // error, which the expectation below catches.
  const std::string command =
      "set -e; cd '" + f.temp_.Path("") + "'; bzip2 -c bomb_head > bomb.tbz; "
      "head -c " + std::to_string(member) + " /dev/zero | bzip2 -c > zeros.bz2; "
      "for i in $(seq " + std::to_string(members) + "); do cat zeros.bz2 >> bomb.tbz; done; "
      "head -c 1024 /dev/zero | bzip2 -c >> bomb.tbz";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return f.temp_.ReadFile("bomb.tbz");
}

// Nothing in the folder at all.
bool IsEmptyFolder(const std::string& folder) {
  std::error_code error;
  // A folder that was never made counts as empty, because a refused archive may end before the
  // unpack root exists.
  return !fs::exists(folder, error) || fs::is_empty(folder, error);
}

// A bsdiff patch from |from| to |to|, made with Debian's bsdiff.
std::string MakePatch(Fixture& f, const std::string& from, const std::string& to) {
  // The file names are fixed, so a second call in the same test replaces the files of the first.
  const std::string a = f.temp_.WriteFile("patch_from", from);
  const std::string b = f.temp_.WriteFile("patch_to", to);
  EXPECT_EQ(platform::os::RunTool({"/usr/bin/bsdiff", a, b, f.temp_.Path("made.patch")}, 60000), 0);
  return f.temp_.ReadFile("made.patch");
}

// The full package is served along with the patch, since a task whose patch cannot be used falls
// back to it.
Json::Value PatchItem(Fixture& f, const std::string& patch_bytes, const std::string& patched_md5) {
  f.server_.ServeBody("/pkg/full.zip", FullZip());
  f.server_.ServeBody("/pkg/p.patch", patch_bytes);
  Json::Value item = f.FullItem("full", "/pkg/full.zip", FullZip());
  Json::Value patch(Json::objectValue);
  patch["resourceUrl"] = "/pkg/p.patch";
  patch["resourceName"] = "full_patch";
  // MD5 and size are taken from the bytes given, even if they are no real patch. The download of
  // the patch thus passes its check, and a bad patch fails at the later step that the case is
  // about.
  patch["resourceMd5"] = Md5(patch_bytes);
  patch["resourceSize"] = static_cast<Json::Int64>(patch_bytes.size());
  patch["baseFileName"] = "base.zip";
  // This is the digest expected of the base file once it is patched, and it is also what tells
  // that a base is already up to date.
  patch["patchedMd5"] = patched_md5;
  item["patchInfo"] = patch;
  return item;
}

std::vector<std::string> CurlArgs(Fixture& f, const std::string& url, const std::string& file,
                                  std::vector<std::string> before = {}) {
  // curl honours -q only as its first argument, where it keeps a user's .curlrc from being read.
  // Extra options such as -C therefore go after it.
  std::vector<std::string> args = {"-q"};
  args.insert(args.end(), before.begin(), before.end());
  // The list is compared as a whole and in order, so an option added to the plugin's curl call has
  // to be added here too.
  for (const std::string& a :
       {url, std::string("-o"), file, std::string("--limit-rate"), std::string("123k"),
        std::string("-f"), std::string("-L"), std::string("--cacert"), f.ca_path_,
        std::string("--connect-timeout"), std::string("5"), std::string("--speed-limit"),
        std::string("1"), std::string("--speed-time"), std::string("30")})
    args.push_back(a);
  return args;
}

// A configured unpack tool in a folder of its own, with |mode|; it notes that
// it ran, then unpacks with 7z.
std::string ConfiguredTool(Fixture& f, mode_t mode) {
  fs::create_directories(f.temp_.Path("tools"));
  // The mode of the folder is set outright, whatever the umask is. The file's own mode is then the
  // one thing that differs between the cases using this tool.
  fs::permissions(f.temp_.Path("tools"), fs::perms(0755));
  // The script runs /usr/bin/7z directly and not the recording wrapper. A run of this tool thus
  // shows in configured_ran and not among the recorded 7z runs.
  const std::string tool = f.WriteScript(
      "tools/7za", "echo yes >> '" + f.temp_.Path("configured_ran") + "'\nexec /usr/bin/7z \"$@\"\n");
  // chmod is not subject to the umask, which could otherwise take the write bits for others out of
  // 0777.
  chmod(tool.c_str(), mode);
  return tool;
}

// prepare sets up files and server and returns the items to run; results are the status and
// message pairs they must end in; check looks at what is left and may be null. The number of
// results is also the number waited for. With one item they stand in order of arrival, with
// several they must be listed sorted, because only the received ones get sorted.
struct TaskCase {
  const char* name;
  std::function<std::vector<Json::Value>(Fixture&)> prepare;
  std::vector<std::pair<std::string, std::string>> results;
  std::function<void(Fixture&)> check;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it, a failure would
// show the raw bytes of the case.
void PrintTo(const TaskCase& c, std::ostream* os) {
  *os << c.name;
}

// An item whose cdns entry is a name that reaches 127.0.0.1, where the
// package is missing, with |ips| for the address path.
Json::Value NamedItem(Fixture& f, const std::vector<std::string>& ips) {
  // The replaced entry uses the first server's port, which --resolve also keeps when it sends the
  // same name to another address.
  Json::Value item = f.FullItem("full", "/pkg/full.zip", FullZip());
  item["fullInfo"]["host"]["cdns"][0] =
      "https://hollin.zarn.localhost:" + std::to_string(f.server_.port());
  for (const auto& ip : ips)
    item["fullInfo"]["host"]["ips"].append(ip);
  return item;
}

// The table is built before any test runs, but its functions are called only from inside a test,
// each with a fixture of its own. Rows therefore share no files or servers and can be added or
// moved freely.
const TaskCase kTaskCases[] = {
    {"FileAbsent",
     [](Fixture& f) {
       f.server_.ServeBody("/pkg/full.zip", FullZip());
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip())};
     },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       EXPECT_EQ(f.temp_.ReadFile("unzip/full/b/c.txt"), "C");
       EXPECT_EQ(f.temp_.ReadFile("unzip/top.txt"), "T");
       ASSERT_EQ(f.ToolRuns("curl").size(), 1u);
       // With nothing on disk the command has no -C, and one run is enough.
       EXPECT_EQ(f.ToolRuns("curl")[0],
                 CurlArgs(f, f.server_.Url("/pkg/full.zip"), f.DownloadRoot() + "/full.zip"));
       ASSERT_EQ(f.ToolRuns("7z").size(), 1u);
       const std::vector<std::string> run = f.ToolRuns("7z")[0];
       ASSERT_EQ(run.size(), 4u);
       EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + 3),
                 (std::vector<std::string>{"x", "-y", f.DownloadRoot() + "/full.zip"}));
       // 7z fills a folder of its own beside the root, which is gone once moved in.
       const std::string staging_prefix = "-o" + f.temp_.Path(".unzip.unpack.");
       EXPECT_EQ(run[3].substr(0, staging_prefix.size()), staging_prefix);
       // Dropping the two characters "-o" leaves the path of the folder 7z was told to fill.
       EXPECT_FALSE(fs::exists(run[3].substr(2)));
     }},
    {"PartialFileResumes",
     [](Fixture& f) {
       f.server_.ServeBody("/pkg/full.zip", FullZip());
       // The first 100 bytes are genuine, so the rest can be appended to them. The offset has to
       // appear both in curl's -C and in the Range header, and the joined file must still match
       // the MD5.
       f.temp_.WriteFile("dl/full.zip", FullZip().substr(0, 100));
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip())};
     },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       ASSERT_EQ(f.ToolRuns("curl").size(), 1u);
       EXPECT_EQ(f.ToolRuns("curl")[0], CurlArgs(f, f.server_.Url("/pkg/full.zip"),
                                                 f.DownloadRoot() + "/full.zip", {"-C", "100"}));
       auto requests = f.server_.RequestsTo("/pkg/full.zip");
       ASSERT_EQ(requests.size(), 1u);
       EXPECT_EQ(requests[0].Header("Range"), "bytes=100-");
       EXPECT_EQ(f.temp_.ReadFile("unzip/full/a.txt"), "A");
     }},
    {"FullSizeWrongMd5IsKept",
     [](Fixture& f) {
       // The file has the expected size but other content. There is nothing to resume, so the task
       // compares the MD5, reports the mismatch and neither downloads again nor deletes the file.
       f.temp_.WriteFile("dl/full.zip", std::string(FullZip().size(), 'x'));
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip())};
     },
     {{"DownloadCheckMd5Failed", "md5 check failed"}},
     [](Fixture& f) {
       EXPECT_EQ(f.temp_.ReadFile("dl/full.zip"), std::string(FullZip().size(), 'x'));
       EXPECT_TRUE(f.ToolRuns("curl").empty());
     }},
    {"CorrectZipPresent",
     [](Fixture& f) {
       // The file already has the right size and MD5, so the download is skipped, but the package
       // is still unpacked.
       f.temp_.WriteFile("dl/full.zip", FullZip());
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip())};
     },
     {{"DownloadSuccess", "zip package already exists and task completed successfully"}},
     [](Fixture& f) {
       EXPECT_TRUE(f.ToolRuns("curl").empty());
       EXPECT_EQ(f.temp_.ReadFile("unzip/top.txt"), "T");
     }},
    {"UpperCaseMd5NeverMatches",
     [](Fixture& f) {
       f.server_.ServeBody("/pkg/full.zip", FullZip());
       // The served package is the right one and only the case of the expected digest differs. The
       // comparison is by exact text, so the download succeeds and the check after it fails.
       std::string upper = Md5(FullZip());
       for (char& c : upper)
         c = static_cast<char>(toupper(c));
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip(), upper)};
     },
     {{"DownloadCheckMd5Failed", "md5 check failed"}},
     nullptr},
    {"EmptyFileCountsAsFailed",
     [](Fixture& f) {
       // curl itself succeeds with an empty body, hence the code 0 in the message. The empty file
       // is what makes the attempt fail, and it is tried once in each of three passes.
       f.server_.ServeBody("/pkg/full.zip", "");
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip())};
     },
     {{"DownloadFailed", "download failed, code:0"}},
     [](Fixture& f) { EXPECT_EQ(f.ToolRuns("curl").size(), 3u); }},
    {"NotFoundOnEveryCdn",
     [](Fixture& f) {
       // No route is served for this path, so with -f curl ends with 22, its code for an HTTP
       // error. The second entry is the same server again, which doubles the attempts per pass.
       Json::Value item = f.FullItem("full", "/pkg/missing.zip", FullZip());
       item["fullInfo"]["host"]["cdns"].append(f.server_.BaseUrl());
       return std::vector<Json::Value>{item};
     },
     {{"DownloadFailed", "download failed, code:22"}},
     [](Fixture& f) {
       // Two cdns in each of three passes; the failed passes leave no file.
       EXPECT_EQ(f.ToolRuns("curl").size(), 6u);
       EXPECT_FALSE(fs::exists(f.DownloadRoot() + "/missing.zip"));
     }},
    {"PatchBaseAbsentQueuesFullPackage",
     [](Fixture& f) {
       // The patch is a good one, but dl/base.zip is not there to apply it to. The one item then
       // gives two results: the missing base first, then the full package that is queued in its
       // place.
       return std::vector<Json::Value>{PatchItem(f, MakePatch(f, OldZip(), FullZip()), Md5(FullZip()))};
     },
     {{"BasefileNotExists", "basefile not exists"}, {"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) { EXPECT_EQ(f.temp_.ReadFile("unzip/full/a.txt"), "A"); }},
    {"PatchBaseAlreadyFullPackage",
     [](Fixture& f) {
       // The base already has the digest that patching should lead to, so it is unpacked as it is.
       // The patch body is no real patch, and the empty list of curl runs shows that it is not
       // even fetched.
       f.temp_.WriteFile("dl/base.zip", FullZip());
       return std::vector<Json::Value>{PatchItem(f, "unused", Md5(FullZip()))};
     },
     {{"DownloadSuccess", "basefile zip already exists"}},
     [](Fixture& f) {
       EXPECT_TRUE(f.ToolRuns("curl").empty());
       EXPECT_EQ(f.temp_.ReadFile("unzip/top.txt"), "T");
     }},
    {"GoodPatch",
     [](Fixture& f) {
       f.temp_.WriteFile("dl/base.zip", OldZip());
       return std::vector<Json::Value>{PatchItem(f, MakePatch(f, OldZip(), FullZip()), Md5(FullZip()))};
     },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       // The patched file has taken the place of the old base under the same name, ready to be the
       // base of a later patch.
       EXPECT_EQ(Md5(f.temp_.ReadFile("dl/base.zip")), Md5(FullZip()));
       EXPECT_FALSE(fs::exists(f.DownloadRoot() + "/p.patch"));
       ASSERT_EQ(f.ToolRuns("bspatch").size(), 1u);
       // bspatch takes the old file, the new file and the patch, in that order. The output goes to
       // a name of its own, so the base stays whole until the result is complete.
       EXPECT_EQ(f.ToolRuns("bspatch")[0],
                 (std::vector<std::string>{f.DownloadRoot() + "/base.zip",
                                           f.DownloadRoot() + "/base.zip_tmp.zip",
                                           f.DownloadRoot() + "/p.patch"}));
       EXPECT_EQ(f.temp_.ReadFile("unzip/full/b/c.txt"), "C");
     }},
    {"RefusedPatchQueuesFullPackage",
     [](Fixture& f) {
       f.temp_.WriteFile("dl/base.zip", OldZip());
       return std::vector<Json::Value>{PatchItem(f, "not a bsdiff patch", Md5(FullZip()))};
     },
     {{"PatchFailed", "patch failed, code:1"}, {"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       // After a refused patch both the base and the patch are removed, and the full package is
       // downloaded under its own name.
       EXPECT_FALSE(fs::exists(f.DownloadRoot() + "/base.zip"));
       EXPECT_FALSE(fs::exists(f.DownloadRoot() + "/p.patch"));
       EXPECT_EQ(f.temp_.ReadFile("dl/full.zip"), FullZip());
     }},
    {"PatchedMd5Wrong",
     [](Fixture& f) {
       // The patch applies without error, but the item asks for a digest that the result does not
       // have. This failure comes after bspatch, unlike the refused patch above, and leads to the
       // same fallback.
       f.temp_.WriteFile("dl/base.zip", OldZip());
       return std::vector<Json::Value>{
           PatchItem(f, MakePatch(f, OldZip(), FullZip()), "00000000000000000000000000000000")};
     },
     {{"PatchZipCheckMd5Failed", "patch md5 check failed"},
      {"DownloadSuccess", "task completed successfully"}},
     nullptr},
    {"FileNameRenamesToMd5",
     [](Fixture& f) {
       f.server_.ServeBody("/pkg/full.zip", FullZip());
       Json::Value item = f.FullItem("full", "/pkg/full.zip", FullZip());
       // The fileName is the top folder inside the archive. After unpacking, that folder and the
       // zip both take the MD5 as their name, and the two paths are resolved below the origin
       // folder instead of the default ones.
       item["fullInfo"]["fileName"] = "full";
       item["fullInfo"]["downloadPath"] = "zips";
       item["fullInfo"]["unzipPath"] = "course";
       return std::vector<Json::Value>{item};
     },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       const std::string md5 = Md5(FullZip());
       EXPECT_TRUE(fs::exists(f.Origin() + "/zips/" + md5 + ".zip"));
       EXPECT_EQ(f.temp_.ReadFile("origin/course/" + md5 + "/a.txt"), "A");
       EXPECT_FALSE(fs::exists(f.Origin() + "/course/full"));
     }},
    {"FileNameTakenRemovesFreshFolder",
     [](Fixture& f) {
       f.server_.ServeBody("/pkg/full.zip", FullZip());
       // The folder that the rename would lead to already exists with content. It is left alone,
       // the freshly unpacked one is removed, and the task still counts as a success.
       f.temp_.WriteFile("origin/course/" + Md5(FullZip()) + "/kept.txt", "kept");
       Json::Value item = f.FullItem("full", "/pkg/full.zip", FullZip());
       item["fullInfo"]["fileName"] = "full";
       item["fullInfo"]["downloadPath"] = "zips";
       item["fullInfo"]["unzipPath"] = "course";
       return std::vector<Json::Value>{item};
     },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       EXPECT_EQ(f.temp_.ReadFile("origin/course/" + Md5(FullZip()) + "/kept.txt"), "kept");
       EXPECT_FALSE(fs::exists(f.Origin() + "/course/full"));
     }},
    {"SevenZipFailsMinizipUnpacks",
     [](Fixture& f) {
       f.tools_.sevenZipPath = f.WriteScript("fail_7z", "exit 2\n");
       // The test body has already made a manager before prepare runs, so a change to tools_ needs
       // a new one.
       f.MakeManager();
       f.server_.ServeBody("/pkg/full.zip", FullZip());
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip())};
     },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) { EXPECT_EQ(f.temp_.ReadFile("unzip/full/b/c.txt"), "C"); }},
    {"ForeignArchivesAreCheckedBeforeUnpacking",
     [](Fixture& f) {
       const std::string outside = f.temp_.Path("outside/abs.txt");
       // The names climb out with "..", are absolute, belong to a symbolic link, belong to a hard
       // link, and climb out with backslashes. Each archive starts with a harmless file, so a
       // check made only while unpacking would leave ok.txt behind.
       return TarItems(f, {{{"ok.txt", "fine"}, {"../dotdot.txt", "escaped"}},
                           {{"ok.txt", "fine"}, {outside, "absolute"}},
                           {{"ok.txt", "fine"}, {"ok/link", "", '2', "/etc"}},
                           {{"ok.txt", "fine"}, {"hard", "", '1', "/etc/hostname"}},
                           {{"ok.txt", "fine"}, {"a\\..\\..\\back.txt", "backslashes"}}});
     },
     {{"DownloadUnzipFailed", "unzip failed, code:1002"},
      {"DownloadUnzipFailed", "unzip failed, code:1002"},
      {"DownloadUnzipFailed", "unzip failed, code:1002"},
      {"DownloadUnzipFailed", "unzip failed, code:1002"},
      {"DownloadUnzipFailed", "unzip failed, code:1002"}},
     [](Fixture& f) {
       // No 7z run and an empty root together show that all five were refused on their listing,
       // before a single entry was written.
       EXPECT_TRUE(f.ToolRuns("7z").empty());
       EXPECT_TRUE(IsEmptyFolder(f.UnzipRoot()));
       EXPECT_FALSE(fs::exists(f.temp_.Path("dotdot.txt")));
       EXPECT_FALSE(fs::exists(f.temp_.Path("outside")));
     }},
    {"ForeignArchiveWithPlainNamesUnpacks",
     [](Fixture& f) { return TarItems(f, {{{"ok.txt", "fine"}, {"deep/er.txt", "too"}}}); },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       // The counterpart to the refused archives: a tar under a zip's name is fine as long as its
       // names stay inside, so the format alone is no reason to refuse it.
       EXPECT_EQ(f.temp_.ReadFile("unzip/ok.txt"), "fine");
       EXPECT_EQ(f.temp_.ReadFile("unzip/deep/er.txt"), "too");
     }},
    {"FailedUnpackLeavesNothingNew",
     [](Fixture& f) {
       // An unpacker that dies half-way, after writing part of the archive.
       f.tools_.sevenZipPath = f.WriteScript(
           "dying_7z", "t=\"${4#-o}\"; mkdir -p \"$t/new/deeper\" \"$t/old\"; "
                       "echo part > \"$t/new/deeper/p.txt\"; echo over > \"$t/kept.txt\"; "
                       "echo over > \"$t/old/kept.txt\"; exit 2\n");
       f.MakeManager();
       // Two of the three names in the archive already exist, one at the top and one in a
       // subfolder, so both overwriting and adding are covered.
       f.temp_.WriteFile("unzip/kept.txt", "earlier");
       f.temp_.WriteFile("unzip/old/kept.txt", "earlier too");
       // The archive is a tar, which minizip cannot read, so it cannot step in after the script's
       // exit code 2 as it does for a real zip.
       return TarItems(f, {{{"kept.txt", "new"}, {"old/kept.txt", "new"}, {"new/deeper/p.txt", "part"}}});
     },
     {{"DownloadUnzipFailed", "unzip failed, code:1000"}},
     [](Fixture& f) {
       // Nothing new stays, and the files it overwrote hold what they held.
       EXPECT_FALSE(fs::exists(f.UnzipRoot() + "/new"));
       EXPECT_EQ(f.temp_.ReadFile("unzip/kept.txt"), "earlier");
       EXPECT_EQ(f.temp_.ReadFile("unzip/old/kept.txt"), "earlier too");
       // Nor is anything left beside the root.
       for (const auto& entry : fs::directory_iterator(f.temp_.path()))
         EXPECT_EQ(entry.path().filename().string().find(".unzip."), std::string::npos)
             << entry.path();
     }},
    {"BrokenArchiveLeavesOverwrittenFilesAsTheyWere",
     [](Fixture& f) {
       f.temp_.WriteFile("unzip/full/a.txt", "earlier");
       // The damaged entry comes last. An unpacker meets full/a.txt and fresh.txt first and has
       // written both before it can notice the error.
       const std::string bytes =
           BadCrcZip({{"full/a.txt", "new"}, {"fresh.txt", "F"}, {"zz.txt", std::string(5000, 'Z')}});
       // An empty result would mean that the header marks were not found and nothing was damaged.
       EXPECT_FALSE(bytes.empty());
       f.server_.ServeBody("/pkg/bad.zip", bytes);
       return std::vector<Json::Value>{f.FullItem("bad", "/pkg/bad.zip", bytes)};
     },
     {{"DownloadUnzipFailed", "unzip failed, code:1006"}},
     [](Fixture& f) {
       // Both the real 7z and the library unpacker ran, and each failed past the first entries.
       EXPECT_EQ(f.ToolRuns("7z").size(), 1u);
       EXPECT_EQ(f.temp_.ReadFile("unzip/full/a.txt"), "earlier");
       EXPECT_FALSE(fs::exists(f.UnzipRoot() + "/fresh.txt"));
       EXPECT_FALSE(fs::exists(f.UnzipRoot() + "/zz.txt"));
     }},
    {"ArchiveCheckEndsWithinTheTimeLimit",
     [](Fixture& f) {
       // Reading the archive through would take far longer than the unpacker may run (the
       // limit leaves the download of a few kilobytes ample time).
       f.tools_.toolTimeoutMs = 3000;
       f.MakeManager();
       // Making the archive takes its own time, but the limit applies to the tools the manager
       // runs and not to this preparation.
       const std::string bytes = ZeroBombTar(f);
       f.server_.ServeBody("/pkg/bomb.zip", bytes);
       return std::vector<Json::Value>{f.FullItem("bomb", "/pkg/bomb.zip", bytes)};
     },
     {{"DownloadUnzipFailed", "unzip failed, code:1002"}},
     [](Fixture& f) {
       // A check that runs out of time counts as a refusal, with the same code as a forbidden
       // name, and 7z is not started.
       EXPECT_TRUE(f.ToolRuns("7z").empty());
       EXPECT_TRUE(IsEmptyFolder(f.UnzipRoot()));
     }},
    {"HungSevenZipKilledByTimeLimit",
     [](Fixture& f) {
       // The limit holds for every tool, so no other tool may run: a loaded machine can take
       // longer than the limit for a download. The base is already the full package and the
       // full package already lies in the download folder, so only 7z runs, for each of them.
       f.tools_.sevenZipPath =
           f.WriteScript("hung_7z", "echo ran >> '" + f.temp_.Path("hung_runs") + "'\nexec sleep 60\n");
       // The script sleeps for 60 seconds, far beyond this limit. Since it uses exec, the sleep
       // takes over the shell's process and ends when that process is killed.
       f.tools_.toolTimeoutMs = 1500;
       f.MakeManager();
       f.temp_.WriteFile("dl/base.zip", FullZip());
       f.temp_.WriteFile("dl/full.zip", FullZip());
       return std::vector<Json::Value>{PatchItem(f, "unused", Md5(FullZip()))};
     },
     {{"PatchedfileUnzipFailed", "unzip failed, code:-1"},
      {"DownloadSuccess", "zip package already exists and task completed successfully"}},
     [](Fixture& f) {
       // One line for the patched base and one for the full package. The base's failure is
       // reported with -1 and leads to the full package, and there the library unpacker steps in
       // after 7z is killed, so that one succeeds.
       EXPECT_EQ(f.temp_.ReadFile("hung_runs"), "ran\nran\n");
       EXPECT_TRUE(f.ToolRuns("curl").empty());
       EXPECT_EQ(f.temp_.ReadFile("unzip/top.txt"), "T");
     }},
    {"StallEndsInCurlsLimit",
     [](Fixture& f) {
       // The server accepts the request but its answer is not released in this test, so curl has
       // to give up by itself. 28 is curl's exit code for a timeout.
       f.tools_.curlStallTimeoutMs = 1000;
       f.MakeManager();
       zarn_testing::HttpRouteOptions held;
       held.hold_until_released = true;
       f.server_.ServeBody("/pkg/full.zip", FullZip(), held);
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip())};
     },
     {{"DownloadFailed", "download failed, code:28"}},
     nullptr},
    {"DownloadFolderCannotBeMade",
     [](Fixture& f) {
       f.temp_.WriteFile("origin/blocker", "a file where a folder must go");
       Json::Value item = f.FullItem("full", "/pkg/full.zip", FullZip());
       // The parent in this path is a plain file, so the folder below it cannot be created, and
       // the task ends before any download.
       item["fullInfo"]["downloadPath"] = "blocker/zips";
       return std::vector<Json::Value>{item};
     },
     {{"DownloadDirCreateFailed", "make dir failed"}},
     [](Fixture& f) { EXPECT_TRUE(f.ToolRuns("curl").empty()); }},
    {"InvalidPathsAreRefused",
     [](Fixture& f) {
       Json::Value climbing = f.FullItem("climbing", "/pkg/full.zip", FullZip());
       // Both items lead outside their folder, one through the configured path and the other
       // through the last part of its URL, which would become the file name.
       climbing["fullInfo"]["downloadPath"] = "../../outside";
       Json::Value dotted = f.FullItem("dotted", "/pkg/..", FullZip());
       return std::vector<Json::Value>{climbing, dotted};
     },
     {{"DownloadInvalidData", "invalid path"}, {"DownloadInvalidData", "invalid path"}},
     [](Fixture& f) {
       EXPECT_FALSE(fs::exists(f.temp_.path() + "/../outside"));
       EXPECT_TRUE(f.ToolRuns("curl").empty());
     }},
    {"UrlStartingWithDashIsRefused",
     [](Fixture& f) {
       Json::Value item = f.FullItem("dash", "/pkg/full.zip", FullZip());
       // Passed on as it is, curl would read this text as its -o option and write to /tmp/x. The
       // entry is refused before curl starts, so the code is -2 and not an exit code of curl.
       item["fullInfo"]["host"]["cdns"][0] = "-o/tmp/x http://";
       return std::vector<Json::Value>{item};
     },
     {{"DownloadFailed", "download failed, code:-2"}},
     [](Fixture& f) { EXPECT_TRUE(f.ToolRuns("curl").empty()); }},
    {"AddressPathReachesSecondLoopback",
     [](Fixture& f) {
       f.second_server_ = std::make_unique<zarn_testing::HttpTestServer>(
           zarn_testing::HttpTestServer::Scheme::kHttps);
       // The second server uses the same port number on another loopback address, because
       // --resolve changes only the address and not the port.
       EXPECT_EQ(f.second_server_->Start(f.server_.port(), "127.0.0.2"),
                 zarn_testing::HttpTestServer::kOk);
       // The address path joins the cdns entry and the URL with a slash.
       f.second_server_->ServeBody("//pkg/full.zip", FullZip());
       f.tools_.caBundle = f.temp_.Path("second_ca.pem");
       // The bundle now holds only the second server's authority, so a download can succeed only
       // if the connection really goes to 127.0.0.2.
       EXPECT_EQ(f.second_server_->WriteCaCertificate(f.tools_.caBundle),
                 zarn_testing::HttpTestServer::kOk);
       f.MakeManager();
       return std::vector<Json::Value>{NamedItem(f, {"127.0.0.2"})};
     },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       const std::string host = "hollin.zarn.localhost:" + std::to_string(f.server_.port());
       auto runs = f.ToolRuns("curl");
       // The first run tries the name as it is and fails, and the second goes through the address.
       // It succeeds within the first pass, so there are no more.
       ASSERT_EQ(runs.size(), 2u);
       EXPECT_EQ(runs[1][1], "--resolve");
       // The port of the entry itself, not the scheme's 443.
       EXPECT_EQ(runs[1][2], host + ":127.0.0.2");
       EXPECT_EQ(runs[1][3], "https://" + host + "//pkg/full.zip");
       EXPECT_EQ(f.second_server_->RequestCount("//pkg/full.zip"), 1u);
       EXPECT_EQ(f.temp_.ReadFile("unzip/top.txt"), "T");
     }},
    {"AddressesAreCheckedAndIpv6Bracketed",
     [](Fixture& f) { return std::vector<Json::Value>{NamedItem(f, {"-x", "::1"})}; },
     {{"DownloadFailed", "download failed, code:7"}},
     [](Fixture& f) {
       auto runs = f.ToolRuns("curl");
       // Per pass: the name, then only the well-formed address.
       ASSERT_EQ(runs.size(), 6u);
       // An IPv6 address contains colons itself, so it needs brackets to be told apart from the
       // host and port before it. Nothing answers there, which gives curl's code 7 for a failed
       // connection.
       EXPECT_EQ(runs[1][2],
                 "hollin.zarn.localhost:" + std::to_string(f.server_.port()) + ":[::1]");
       for (const auto& run : runs) {
         // The malformed entry must not appear in any argument, since curl would take "-x" for its
         // proxy option.
         for (const auto& argument : run)
           EXPECT_EQ(argument.find("-x"), std::string::npos);
       }
     }},
    {"TrustedConfiguredToolIsUsed",
     [](Fixture& f) {
       f.server_.ServeBody("/pkg/full.zip", FullZip());
       const std::string tool = ConfiguredTool(f, 0755);
       QString error;
       // The setting carries the hex form of the tool's full path, file name included, although
       // its key speaks of a folder.
       EXPECT_TRUE(f.manager_->setExternInfo(
           QByteArray::fromStdString("{\"unzipToolDir\":\"" + hollin::HexEncode(tool) + "\"}"),
           &error));
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip())};
     },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       EXPECT_EQ(f.temp_.ReadFile("configured_ran"), "yes\n");
       EXPECT_TRUE(f.ToolRuns("7z").empty());
     }},
    {"ConfiguredToolWritableByOthersIsNotRun",
     [](Fixture& f) {
       f.server_.ServeBody("/pkg/full.zip", FullZip());
       const std::string tool = ConfiguredTool(f, 0777);
       QString error;
       // The setting itself is accepted even for this file. The refusal comes when the tool is
       // about to be used, and the normal 7z takes over without the task failing.
       EXPECT_TRUE(f.manager_->setExternInfo(
           QByteArray::fromStdString("{\"unzipToolDir\":\"" + hollin::HexEncode(tool) + "\"}"),
           &error));
       return std::vector<Json::Value>{f.FullItem("full", "/pkg/full.zip", FullZip())};
     },
     {{"DownloadSuccess", "task completed successfully"}},
     [](Fixture& f) {
       // The script appends to this file as its first step, so an empty read means that it did not
       // even start.
       EXPECT_EQ(f.temp_.ReadFile("configured_ran"), "");
       EXPECT_EQ(f.ToolRuns("7z").size(), 1u);
     }},
    {"UntrustedServerIsRefused",
     [](Fixture& f) {
       // A server whose certificate the bundle does not hold.
       f.second_server_ =
           std::make_unique<zarn_testing::HttpTestServer>(zarn_testing::HttpTestServer::Scheme::kHttps);
       EXPECT_EQ(f.second_server_->Start(), zarn_testing::HttpTestServer::kOk);
       f.second_server_->ServeBody("/pkg/full.zip", FullZip());
       Json::Value item = f.FullItem("full", "/pkg/full.zip", FullZip());
       // The package is there and complete, so the certificate is the only reason to fail. curl
       // reports that with code 60.
       item["fullInfo"]["host"]["cdns"][0] = f.second_server_->BaseUrl();
       return std::vector<Json::Value>{item};
     },
     {{"DownloadFailed", "download failed, code:60"}},
     [](Fixture& f) {
       // No request got past the handshake, and nothing was kept.
       EXPECT_EQ(f.second_server_->RequestCount("/pkg/full.zip"), 0u);
       EXPECT_FALSE(fs::exists(f.DownloadRoot() + "/full.zip"));
     }},
    {"EmptyCdnsIsInvalidData",
     [](Fixture& f) {
       Json::Value item = f.FullItem("full", "/pkg/full.zip", FullZip());
       // An empty list is caught as invalid data before any attempt, which gives a different
       // status from servers that were tried and failed.
       item["fullInfo"]["host"]["cdns"] = Json::Value(Json::arrayValue);
       return std::vector<Json::Value>{item};
     },
     {{"DownloadInvalidData", "hostname list is empty"}},
     nullptr},
};

class PreloadTaskTable : public PreloadFixture, public ::testing::WithParamInterface<TaskCase> {};

TEST_P(PreloadTaskTable, EndsAsExpected) {
  const TaskCase& c = GetParam();
  // A manager exists before prepare is called, so a case can configure it directly. Cases that
  // change the tools replace it.
  MakeManager();
  std::vector<Json::Value> items = c.prepare(*this);
  // The wait is for the number of results and not of items, because an item with a patch may
  // report twice.
  std::vector<WorkStatusEvent> statuses = Run(items, c.results.size());
  ASSERT_EQ(statuses.size(), c.results.size());
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : statuses)
    got.emplace_back(s.status, s.msg);
  // Two items may finish in either order.
  if (items.size() > 1)
    std::sort(got.begin(), got.end());
  // For a single item the order counts as well: the patch's failure has to come before the result
  // of the full package.
  EXPECT_EQ(got, c.results);
  if (c.check)
    c.check(*this);
}

// GoogleTest puts these names into the test names, so they must be unique and consist of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases,
                         PreloadTaskTable,
                         ::testing::ValuesIn(kTaskCases),
                         [](const ::testing::TestParamInfo<TaskCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hollin_test
