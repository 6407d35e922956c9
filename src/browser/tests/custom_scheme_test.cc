/*
 * Serves files from a temporary data folder through ClientSchemeHandler and compares status,
 * headers and body with what was written. Helpers place files under the folders behind the
 * classroom and download hosts, and Serve runs a whole request, from opening the URL to reading
 * the last byte. Tests that need skips, changing read sizes, cancellation or another data folder
 * drive the handler themselves, in the order open, headers, then reads. The cases cover ranges,
 * sizes around the buffer limits, paths and links that leave the root, and the return of file
 * descriptors.
 */
#include "src/browser/custom_scheme.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/folders.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace custom_scheme {
namespace {

std::string Pattern(size_t size, size_t offset = 0) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    size_t at = offset + i;
    // The product alone would repeat every 256 bytes. The added quotient changes that: position 0
    // gives 0 and position 256 gives 1, so data shifted by a whole 256 bytes is still noticed.
    bytes[i] = static_cast<char>((at * 131 + at / 251) & 0xff);
  }
  return bytes;
}

struct Served {
  SchemeResponse response;
  std::string body;
};

class CustomSchemeTest : public ::testing::Test {
 protected:
  std::string Data() const { return data_.Path("zarnclient/tarvolesk"); }
  // The relative name is used literally, so a percent sign in it becomes part of the file name on
  // disk. Only URLs are decoded.
  std::string Page(const std::string& relative, const std::string& contents) {
    return data_.WriteFile("zarnclient/tarvolesk/localpages/ed/" + relative, contents);
  }
  std::string Download(const std::string& relative, const std::string& contents) {
    return data_.WriteFile("zarnclient/tarvolesk/download/ed/" + relative, contents);
  }

  // Runs one request to its end. An empty range sends no Range header, and chunk is the number of
  // bytes asked for in each Read.
  Served Serve(const std::string& url, const std::string& range = "", int chunk = 65536) {
    ClientSchemeHandler handler(Data(), "ed");
    SchemeRequest request;
    request.url = url;
    // Lower case here, while tests that build the request themselves write "Range". Partial
    // answers are expected from both spellings.
    if (!range.empty())
      request.headers["range"] = range;
    // Open accepts the request even for a missing file or a refused path; the refusal shows as a
    // 404 in the response.
    EXPECT_TRUE(handler.Open(request));
    Served served;
    handler.GetResponseHeaders(&served.response);
    std::string buffer(static_cast<size_t>(chunk), '\0');
    int read = 0;
    // Read returns false once nothing is left. The buffer keeps its full size, so only the bytes
    // reported in read are appended.
    while (handler.Read(&buffer[0], chunk, &read))
      served.body.append(buffer.data(), static_cast<size_t>(read));
    return served;
  }

  zarn_testing::TempFolder data_;
};

TEST_F(CustomSchemeTest, ServesPagesWithTheirType) {
  Page("index.html", "<p>hi</p>");
  Page("100%.txt", "percent");
  Page("noextension", "x");
  Page("file.unknownext", "y");
  // The query and fragment are dropped, and %25 decodes to a percent sign. An absent or unknown
  // extension gives text/plain. The type follows the name in the URL even when the file is
  // missing, as missing.html shows.
  struct Case {
    const char* url;
    int status;
    const char* mime;
    const char* body;
  } const kCases[] = {
      {"zarn://classroom/index.html", 200, "text/html", "<p>hi</p>"},
      {"zarn://classroom/index.html?v=1#top", 200, "text/html", "<p>hi</p>"},
      {"zarn://classroom/100%25.txt", 200, "text/plain", "percent"},
      {"zarn://classroom/noextension", 200, "text/plain", "x"},
      {"zarn://classroom/file.unknownext", 200, "text/plain", "y"},
      {"zarn://classroom/missing.html", 404, "text/html", ""},
      {"zarn://classroom/", 404, "text/plain", ""},
      {"zarn://elsewhere/index.html", 404, "text/html", ""},
  };
  for (const auto& c : kCases) {
    Served served = Serve(c.url);
    EXPECT_EQ(c.status, served.response.status) << c.url;
    EXPECT_EQ(c.mime, served.response.mime_type) << c.url;
    EXPECT_EQ(c.body, served.body) << c.url;
    if (c.status == 200) {
      EXPECT_EQ(std::to_string(served.body.size()), served.response.headers["Content-Length"]);
      EXPECT_EQ("bytes", served.response.headers["Accept-Ranges"]);
    }
  }
}

TEST_F(CustomSchemeTest, RangedRequests) {
  const std::string media = Pattern(5000);
  Download("a b.mp4", media);
  struct Case {
    const char* range;
    int status;
    int64_t length;
    const char* content_range;
    // Where the expected body begins in the file. For "bytes=-500" that is 5000 - 500 = 4500. A
    // range from 0 covers the whole file and is answered as a plain 200 without Content-Range,
    // while a start at or past the end gives 416 with length -1.
    size_t body_start;
  } const kCases[] = {
      {"bytes=1000-", 206, 4000, "bytes 1000-4999/5000", 1000},
      {"bytes=1000-1999", 206, 4000, "bytes 1000-4999/5000", 1000},  // the end is not used
      // A suffix is the last N bytes; one longer than the file is all of it.
      {"bytes=-500", 206, 500, "bytes 4500-4999/5000", 4500},
      {"bytes=-1", 206, 1, "bytes 4999-4999/5000", 4999},
      {"bytes=-5000", 206, 5000, "bytes 0-4999/5000", 0},
      {"bytes=-9000", 206, 5000, "bytes 0-4999/5000", 0},
      {"bytes=-99999999999999999999", 206, 5000, "bytes 0-4999/5000", 0},
      {"bytes=-0", 416, -1, "bytes */5000", 5000},
      {"bytes=0-", 200, 5000, "", 0},
      {"bytes=4999-", 206, 1, "bytes 4999-4999/5000", 4999},
      {"bytes=5000-", 416, -1, "bytes */5000", 5000},
      {"bytes=99999-", 416, -1, "bytes */5000", 5000},
      {"bytes=99999999999999999999-", 416, -1, "bytes */5000", 5000},
  };
  for (const auto& c : kCases) {
    Served served = Serve("zarn://download/a%20b.mp4", c.range);
    EXPECT_EQ(c.status, served.response.status) << c.range;
    EXPECT_EQ(c.length, served.response.length) << c.range;
    EXPECT_EQ("video/mp4", served.response.mime_type) << c.range;
    EXPECT_EQ(c.content_range, served.response.headers["Content-Range"]) << c.range;
    // For a refused range body_start is 5000, the length of the data, and substr then yields an
    // empty string. Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary
    // bytes.
    EXPECT_TRUE(served.body == media.substr(c.body_start)) << c.range;
  }
}

TEST_F(CustomSchemeTest, SkipAfterARangeKeepsThePosition) {
  const std::string media = Pattern(5000);
  Download("a b.mp4", media);
  ClientSchemeHandler handler(Data(), "ed");
  handler.Open({"zarn://download/a%20b.mp4", {{"Range", "bytes=1000-"}}});
  SchemeResponse response;
  handler.GetResponseHeaders(&response);
  ASSERT_EQ(206, response.status);
  int64_t skipped = 0;
  // The range has already moved the position to 1000. Skip reports 1000 bytes skipped but must not
  // advance again, so the next byte is media[1000] and not media[2000].
  EXPECT_TRUE(handler.Skip(1000, &skipped));
  EXPECT_EQ(1000, skipped);
  char byte = 0;
  int read = 0;
  ASSERT_TRUE(handler.Read(&byte, 1, &read));
  EXPECT_EQ(media[1000], byte);
}

TEST_F(CustomSchemeTest, SizesAroundTheBufferAreServedByteExact) {
  const size_t kMiB = 1024 * 1024;
  const size_t kFirst = 64 * 1024;
  // The sizes lie one byte below, at and above 64 KiB, 5 MiB and the sum of the two, where a piece
  // may end exactly with the file or one byte away from it. An empty file and a 12 MiB file cover
  // the two extremes.
  for (size_t size : {size_t{0}, kFirst - 1, kFirst, kFirst + 1, 5 * kMiB - 1, 5 * kMiB,
                      5 * kMiB + 1, kFirst + 5 * kMiB - 1, kFirst + 5 * kMiB,
                      kFirst + 5 * kMiB + 1, 12 * kMiB}) {
    const std::string contents = Pattern(size);
    Download("f.bin", contents);
    // Small asks go through the buffer, large ones straight to the caller.
    for (int chunk : {4096 + 3, 32768 + 7}) {
      // Neither ask divides 64 KiB: sixteen asks of 4099 make 65584, and two of 32775 make 65550,
      // so full asks run across that edge.
      Served served = Serve("zarn://download/f.bin", "", chunk);
      EXPECT_EQ(200, served.response.status) << size;
      EXPECT_EQ(static_cast<int64_t>(size), served.response.length) << size;
      EXPECT_TRUE(served.body == contents) << size << " in asks of " << chunk;
    }
    Served ranged = Serve("zarn://download/f.bin", "bytes=3-", 1 << 20);
    // Only the empty file fails this test. A start at 3 is past its end, so it gets 416, although
    // the same file without a range is a 200 of length 0.
    if (size > 3) {
      EXPECT_TRUE(ranged.body == contents.substr(3)) << size;
    } else {
      EXPECT_EQ(416, ranged.response.status);
    }
  }
}

// Asks of every size in turn: a small first ask loads only the first piece,
// large asks that find the buffer empty read past it, and small ones refill it
// from where the large ones left off.
TEST_F(CustomSchemeTest, AsksOfMixedSizesGetTheBytesInOrder) {
  const std::string contents = Pattern(6 * 1024 * 1024 + 5);
  Download("f.bin", contents);
  ClientSchemeHandler handler(Data(), "ed");
  SchemeRequest request;
  request.url = "zarn://download/f.bin";
  // Starting at 7 puts file offsets out of step with the count of bytes delivered, so mixing up
  // the two would show in the body.
  request.headers["Range"] = "bytes=7-";
  ASSERT_TRUE(handler.Open(request));
  SchemeResponse response;
  handler.GetResponseHeaders(&response);
  ASSERT_EQ(206, response.status);
  const int kAsks[] = {100, 70000, 5000, 1 << 20, 32768, 1};
  std::string body;
  // As large as the biggest ask in kAsks; a larger ask would write past its end.
  std::string buffer(1 << 20, '\0');
  int read = 0;
  for (size_t i = 0; handler.Read(&buffer[0], kAsks[i % std::size(kAsks)], &read); ++i) {
    // A read may deliver less than was asked for, but not more. The index advances only after the
    // body of the loop, so this is the same ask that was just made.
    ASSERT_LE(read, kAsks[i % std::size(kAsks)]);
    body.append(buffer.data(), static_cast<size_t>(read));
  }
  EXPECT_TRUE(body == contents.substr(7)) << body.size();
}

TEST_F(CustomSchemeTest, EndOfASparseFileBeyondFourGiB) {
  const int64_t kSize = (int64_t{1} << 32) + 100;
  const std::string path = Download("big.bin", "");
  // Extending with truncate sets the size without writing the gap, so a file of over 4 GiB needs
  // almost no disk space where sparse files are supported.
  ASSERT_EQ(0, truncate(path.c_str(), kSize));
  {
    // Opening for both reading and writing keeps the existing length; writing alone would empty
    // the file. The block closes the stream, which flushes the bytes before the file is served.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(kSize - 100);
    file << Pattern(100);
  }
  // The start is 4294967346. Cut to 32 bits it would be 50, which lies in the zero-filled part, so
  // the body would not match.
  Served served = Serve("zarn://download/big.bin", "bytes=" + std::to_string(kSize - 50) + "-");
  EXPECT_EQ(206, served.response.status);
  EXPECT_EQ(50, served.response.length);
  EXPECT_EQ("bytes " + std::to_string(kSize - 50) + "-" + std::to_string(kSize - 1) + "/" +
                std::to_string(kSize),
            served.response.headers["Content-Range"]);
  EXPECT_TRUE(served.body == Pattern(100).substr(50));
}

TEST_F(CustomSchemeTest, LongPaths) {
  std::string relative;
  for (int i = 0; i < 30; ++i)
    relative += "folder_number_" + std::to_string(i) + "/";
  relative += "deep.txt";
  // The names add up to 508 characters, while each one stays short, so only the length of the
  // whole path is put to the test.
  ASSERT_GT(relative.size(), 300u);
  Page(relative, "deep");
  EXPECT_EQ("deep", Serve("zarn://classroom/" + relative).body);
}

TEST_F(CustomSchemeTest, NothingOutsideTheRootIsServed) {
  data_.WriteFile("zarnclient/tarvolesk/secret.txt", "secret");
  data_.WriteFile("zarnclient/tarvolesk/localpages/other/secret.txt", "other edition");
  data_.WriteFile("zarnclient/tarvolesk/localpages/ed/%2e%2e%2fsecret.txt", "literal name");
  Page("inside.txt", "inside");
  Page("sub/keep.txt", "k");
  ASSERT_EQ(0, symlink(data_.Path("zarnclient/tarvolesk/secret.txt").c_str(),
                       data_.Path("zarnclient/tarvolesk/localpages/ed/link.txt").c_str()));
  ASSERT_EQ(0, symlink(data_.Path("zarnclient/tarvolesk").c_str(),
                       data_.Path("zarnclient/tarvolesk/localpages/ed/up").c_str()));
  // A relative target is resolved from the folder that holds the link, so this one stays inside
  // the root.
  ASSERT_EQ(0, symlink("inside.txt", data_.Path("zarnclient/tarvolesk/localpages/ed/alias.txt")
                                         .c_str()));
  // An absolute link that stays inside the root is served like a relative one.
  ASSERT_EQ(0, symlink(data_.Path("zarnclient/tarvolesk/localpages/ed/inside.txt").c_str(),
                       data_.Path("zarnclient/tarvolesk/localpages/ed/absolute.txt").c_str()));
  // An empty body stands for an expected 404, so no row may name a file that is really empty. What
  // counts is where a path ends: "sub/../../ed/inside.txt" leaves the root, returns to it and is
  // served. A backslash is refused even where the path would end inside, and a folder is not
  // served at all.
  struct Case {
    const char* url;
    const char* body;
  } const kCases[] = {
      {"zarn://classroom/../../secret.txt", ""},
      {"zarn://classroom/%2e%2e/%2e%2e/secret.txt", ""},
      {"zarn://classroom/%2e%2e%2f%2e%2e%2fsecret.txt", ""},
      {"zarn://classroom/%2e%2e%2fother%2fsecret.txt", ""},
      // Decoded once: this names the file "%2e%2e%2fsecret.txt" inside the root.
      {"zarn://classroom/%252e%252e%252fsecret.txt", "literal name"},
      {"zarn://classroom/..%5C..%5Csecret.txt", ""},
      {"zarn://classroom/sub\\..\\inside.txt", ""},
      {"zarn://classroom/" "%2F" "etc/passwd", ""},
      {"zarn://classroom//etc/passwd", ""},
      {"zarn://classroom/link.txt", ""},
      {"zarn://classroom/up/secret.txt", ""},
      {"zarn://classroom/sub", ""},
      {"zarn://classroom/sub/../inside.txt", "inside"},
      {"zarn://classroom/alias.txt", "inside"},
      {"zarn://classroom/absolute.txt", "inside"},
      {"zarn://classroom/sub/../../ed/inside.txt", "inside"},
  };
  for (const auto& c : kCases) {
    Served served = Serve(c.url);
    EXPECT_EQ(c.body, served.body) << c.url;
    EXPECT_EQ(std::string(c.body).empty() ? 404 : 200, served.response.status) << c.url;
  }
}

// The data folder reached through a link (a profile moved elsewhere and
// linked back) serves as before, and the links inside it keep the root's
// rules: the whole-path lookup refuses every link, so these take the lookup
// held beneath the root.
TEST_F(CustomSchemeTest, DataFolderThroughALink) {
  data_.WriteFile("zarnclient/tarvolesk/secret.txt", "secret");
  Page("inside.txt", "inside");
  Page("sub/deeper/inside.txt", "deeper");
  ASSERT_EQ(0, symlink(data_.Path("zarnclient/tarvolesk/secret.txt").c_str(),
                       data_.Path("zarnclient/tarvolesk/localpages/ed/link.txt").c_str()));
  ASSERT_EQ(0, symlink("inside.txt", data_.Path("zarnclient/tarvolesk/localpages/ed/alias.txt")
                                         .c_str()));
  // The link stands above the data folder, so "linked/tarvolesk" and Data() name the same files,
  // one through a link and one directly.
  ASSERT_EQ(0, symlink(data_.Path("zarnclient").c_str(), data_.Path("linked").c_str()));
  struct Case {
    const char* url;
    const char* body;
  } const kCases[] = {
      {"zarn://classroom/inside.txt", "inside"},
      {"zarn://classroom/sub/deeper/inside.txt", "deeper"},
      {"zarn://classroom/sub/./deeper/inside.txt", "deeper"},
      {"zarn://classroom/alias.txt", "inside"},
      {"zarn://classroom/link.txt", ""},
      {"zarn://classroom/../secret.txt", ""},
  };
  // Both ways in must give the same answers in each row. The handler is built here because Serve
  // is tied to Data().
  for (const std::string& data : {Data(), data_.Path("linked/tarvolesk")}) {
    for (const auto& c : kCases) {
      ClientSchemeHandler handler(data, "ed");
      ASSERT_TRUE(handler.Open({c.url, {}}));
      SchemeResponse response;
      handler.GetResponseHeaders(&response);
      // 64 bytes hold any of these bodies in one read, but the loop would also put a longer one
      // together.
      std::string body(64, '\0');
      int read = 0;
      std::string served;
      while (handler.Read(&body[0], static_cast<int>(body.size()), &read))
        served.append(body.data(), static_cast<size_t>(read));
      EXPECT_EQ(c.body, served) << data << " " << c.url;
      EXPECT_EQ(std::string(c.body).empty() ? 404 : 200, response.status) << data << " " << c.url;
    }
  }
}

// Linux lists one entry here for each open descriptor. The listing's own descriptor is counted
// too, but equally in each call, so two counts can be compared.
size_t OpenDescriptorCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Every way a request ends gives its file back: served, refused range, empty
// file, missing file, cancelled half-way, never read.
TEST_F(CustomSchemeTest, NoRequestLeavesItsFileOpen) {
  Download("f.bin", Pattern(100000));
  Download("empty.bin", "");
  // Taken after the files are written, so only the requests can change the number.
  const size_t before = OpenDescriptorCount();
  // Repeating the round makes a descriptor lost in each request add up to a clear difference.
  for (int round = 0; round < 3; ++round) {
    Serve("zarn://download/f.bin");
    Serve("zarn://download/f.bin", "bytes=10-");
    // The start equals the file size, one past the last byte, so the range is refused after the
    // file was found.
    Serve("zarn://download/f.bin", "bytes=100000-");
    Serve("zarn://download/empty.bin");
    Serve("zarn://download/missing.bin");
    for (bool cancel : {true, false}) {
      ClientSchemeHandler handler(Data(), "ed");
      handler.Open({"zarn://download/f.bin", {}});
      SchemeResponse response;
      handler.GetResponseHeaders(&response);
      char byte = 0;
      int read = 0;
      // One byte of 100000 leaves the file unfinished. It must then be closed by Cancel in one
      // pass and by the handler's destructor in the other.
      handler.Read(&byte, 1, &read);
      if (cancel)
        handler.Cancel();
    }
  }
  EXPECT_EQ(before, OpenDescriptorCount());
}

TEST(CustomScheme, RootFolders) {
  EXPECT_EQ("/d/localpages/ed", GetSchemeRootFolder("/d", "ed", "classroom"));
  EXPECT_EQ("/d/download/ed", GetSchemeRootFolder("/d", "ed", "download"));
  // An empty edition adds no extra folder level and no trailing slash.
  EXPECT_EQ("/d/localpages", GetSchemeRootFolder("/d", "", "classroom"));
  EXPECT_EQ("", GetSchemeRootFolder("/d", "ed", "other"));
}

}  // namespace
}  // namespace custom_scheme
}  // namespace Corvane
