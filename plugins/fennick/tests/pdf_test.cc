// "WritePdfFile" and "OpenDialog": pictures of a folder bound into a PDF that
// poppler's tools read back, and every refusal.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/writer.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "plugins/fennick/owned_threads.h"
#include "plugins/fennick/tests/fennick_fixture.h"
#include "plugins/fennick/tests/picture_maker.h"
#include "plugins/fennick/write_pdf.h"

namespace fennick_test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns what it printed. A pipe that does not open and a command that
// prints nothing both give an empty string, and the exit status is dropped, so callers judge by
// the text alone.
std::string RunTool(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return output;
  char buffer[4096];
  size_t size;
  while ((size = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, size);
  pclose(pipe);
  return output;
}

// Both folders lie below data_, and the picker answers out_ without a dialog. A test that passes a
// bare name such as "report.pdf" therefore finds its document in out_.
class PdfTest : public FennickTest {
 protected:
  void SetUp() override {
    pictures_ = data_.path() + "/zarnclient/tarvolesk/pages";
    out_ = data_.path() + "/zarnclient/tarvolesk/out";
    fs::create_directories(pictures_);
    fs::create_directories(out_);
    // The picker holds its own copy of the path instead of the fixture's member, so a job on
    // another thread can call it without touching the fixture.
    const std::string out = out_;
    fennick::SetFolderPickerForTesting([out](std::string* folder) {
      *folder = out;
      return true;
    });
  }
  // The picker is set for the whole process, so it is dropped here before the next test runs.
  void TearDown() override { fennick::SetFolderPickerForTesting(nullptr); }

  // Builds the call's JSON text. A null select leaves "is_select_path" out altogether, which keeps
  // "not given" apart from false and from a value of the wrong type. An empty folder means
  // pictures_.
  std::string Params(const std::string& pdf_path,
                     int width = 200,
                     int height = 100,
                     const Json::Value& select = Json::Value(),
                     const std::string& folder = "") {
    Json::Value params(Json::objectValue);
    params["pdf_path"] = pdf_path;
    params["file_path"] = folder.empty() ? pictures_ : folder;
    params["pdf_weidth"] = width;
    params["pdf_height"] = height;
    if (!select.isNull())
      params["is_select_path"] = select;
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, params);
  }
  // Makes the parent folder too, so a test may point pictures_ elsewhere or delete it first. The
  // ASSERT leaves only this helper: on a failure the test is marked failed but runs on.
  void Picture(const std::string& name,
               uint8_t r,
               uint8_t g,
               uint8_t b,
               JpegForm form = JpegForm::kRgb) {
    fs::create_directories(fs::path(pictures_ + "/" + name).parent_path());
    ASSERT_TRUE(WriteTestJpeg(pictures_ + "/" + name, 40, 30, r, g, b, form));
  }
  // Gives -1 when pdfinfo prints no "Pages:" line, as for a file that is not there, so a missing
  // document never passes for one with 0 pages. The 6 steps over "Pages:", and atoi skips the
  // blanks before the number.
  static int Pages(const std::string& pdf) {
    const std::string info = RunTool("pdfinfo '" + pdf + "' 2>/dev/null");
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
  }
  // The colour at the centre of a page, rendered at 72 dpi.
  static std::vector<int> CentreColour(const std::string& pdf, int page) {
    // With -singlefile, pdftoppm adds only ".ppm" to the prefix and no page number, so the name to
    // open is known beforehand.
    const std::string prefix = pdf + ".page";
    RunTool("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) +
            " -singlefile '" + pdf + "' '" + prefix + "'");
    std::ifstream in(prefix + ".ppm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    // Exactly one whitespace byte parts the PPM header from the pixels. Skipping whitespace with
    // >> could swallow pixel bytes that happen to have such values.
    in.get();
    std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed at once, so that tests counting the files in out_ do not see it and the next page is
    // not read from an old rendering.
    fs::remove(prefix + ".ppm");
    // Three bytes a pixel, row by row: a 200 x 100 page gives (50 * 200 + 100) * 3 = 30300. If the
    // tool wrote nothing, the sizes stay 0 and the check below returns an empty vector, which
    // callers catch by asserting a size of 3.
    const size_t at = (static_cast<size_t>(height / 2) * width + width / 2) * 3;
    if (magic != "P6" || pixels.size() < at + 3)
      return {};
    return {static_cast<uint8_t>(pixels[at]), static_cast<uint8_t>(pixels[at + 1]),
            static_cast<uint8_t>(pixels[at + 2])};
  }
  // Counts the lines of the list, one for each image. A failed run prints nothing and gives -2,
  // which matches no real count.
  static int Images(const std::string& pdf) {
    const std::string list = RunTool("pdfimages -list '" + pdf + "' 2>/dev/null");
    int lines = 0;
    for (char c : list)
      lines += c == '\n';
    return lines - 2;  // two header lines
  }

  std::string pictures_;
  std::string out_;
};

// "1+a" and "1+b" both claim page 1 and the larger one, green, wins; "2+c" is the blue page 2.
// "photo.JPG" adds no page, since its ending is in capitals.
TEST_F(PdfTest, PicturesBecomePagesInOrderWithTheWatermark) {
  Picture("1+a(800x600).jpg", 255, 0, 0);
  Picture("1+b(1600x1200).jpg", 0, 255, 0);
  Picture("2+c.jpg", 0, 0, 255);
  Picture("photo.JPG", 255, 255, 0);
  fs::create_directories(program_.Path("image/watermark"));
  ASSERT_TRUE(WriteTestPng(program_.Path("image/watermark/watermark_layer.png"), 10, 10, 128));
  Start();
  // Nothing is ever made beside the user's pictures, not even for a moment.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Both events are needed: IN_CREATE reports a file made in place, IN_MOVED_TO one renamed into
  // the folder.
  ASSERT_GE(inotify_add_watch(watch, pictures_.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  zarn_testing::RecordedAnswer answer = Call("WritePdfFile", Params("report.pdf"));
  ASSERT_TRUE(answer.success) << answer.text;
  EXPECT_EQ(answer.text, "{\n\t\"ret\" : 0\n}\n");
  // The buffer is read back as an inotify_event, hence the alignment. The watch does not block, so
  // with no event waiting read gives -1 and the check for at most 0 passes.
  alignas(inotify_event) char events[4096];
  const ssize_t seen = read(watch, events, sizeof events);
  close(watch);
  EXPECT_LE(seen, 0) << "a file was made beside the pictures: "
                     << (seen > 0 ? reinterpret_cast<inotify_event*>(events)->name : "");
  const std::string pdf = out_ + "/report.pdf";
  EXPECT_EQ(Pages(pdf), 2);
  EXPECT_NE(RunTool("pdfinfo '" + pdf + "'").find("200 x 100 pts"), std::string::npos);
  EXPECT_EQ(RunTool("head -c 8 '" + pdf + "'"), "%PDF-1.3");
  std::vector<int> first = CentreColour(pdf, 1);
  ASSERT_EQ(first.size(), 3u);
  // The bounds are wide because JPEG is lossy and does not return the exact colour.
  EXPECT_LT(first[0], 60);
  EXPECT_GT(first[1], 200);
  std::vector<int> second = CentreColour(pdf, 2);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_GT(second[2], 200);
  EXPECT_EQ(Images(pdf), 4);  // a picture and the watermark on each page

  // The same name again: the next free one.
  answer = Call("WritePdfFile", Params("report.pdf"));
  ASSERT_TRUE(answer.success) << answer.text;
  EXPECT_EQ(Pages(out_ + "/report(1).pdf"), 2);
}

TEST_F(PdfTest, NamesAreReadBelowTheFolderAndCopiesNeverOverwrite) {
  // A folder whose own name holds "x", "(" and "+": the numbers come from
  // the names below it.
  pictures_ = data_.path() + "/zarnclient/tarvolesk/x(1)+y";
  Picture("2+late.jpg", 0, 0, 255);
  Picture("1+early.jpg", 255, 0, 0);
  Picture("x.jpg.png", 0, 255, 0);  // taken: its name holds ".jpg"
  Picture("x(1).jpg", 0, 255, 0);
  Picture("x.jpg", 0, 255, 0);
  const std::string taken = pictures_ + "/x(1).jpg";
  const auto before = fs::file_size(taken);
  // Lists full paths at every depth, so a file added, renamed or removed in a subfolder shows up
  // too.
  auto listing = [this] {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(pictures_))
      names.insert(entry.path().string());
    return names;
  };
  const std::set<std::string> files = listing();
  Start();
  // With is_select_path false, pdf_path is the whole target path and is not joined to the picker's
  // folder.
  zarn_testing::RecordedAnswer answer =
      Call("WritePdfFile", Params(out_ + "/book.pdf", 50, 50, false));
  ASSERT_TRUE(answer.success) << answer.text;
  // Page 0 (x.jpg.png and x(1).jpg, one kept), 1 and 2.
  EXPECT_EQ(Pages(out_ + "/book.pdf"), 3);
  EXPECT_EQ(fs::file_size(taken), before);
  // Nothing was added or changed among the pictures.
  EXPECT_EQ(listing(), files);
  // Page 0 comes first, so the document's second page is "1+early.jpg", the red one.
  std::vector<int> second = CentreColour(out_ + "/book.pdf", 2);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_GT(second[0], 200);
}

TEST_F(PdfTest, FailuresAnswerTheirCodeAndLeaveNoPdf) {
  Start();
  // No picture at all.
  zarn_testing::RecordedAnswer answer = Call("WritePdfFile", Params("empty.pdf"));
  EXPECT_EQ(answer.code, 4);
  EXPECT_EQ(answer.text, "[ToolEngine::OnCallMethod_WritePdfFile] file_path no file");
  EXPECT_FALSE(fs::exists(out_ + "/empty.pdf"));

  // The picture under test is always the second page, so a refusal comes after a good page was
  // already written, and that part of a document must vanish as well.
  struct Case {
    JpegForm form;
    bool corrupt;
    bool success;
  };
  for (const Case& c : {Case{JpegForm::kGrey, false, true}, Case{JpegForm::kCmyk, false, false},
                        Case{JpegForm::kRgb, true, false}}) {
    fs::remove_all(pictures_);
    Picture("1+one.jpg", 90, 90, 90);
    Picture("2+two.jpg", 90, 90, 90, c.form);
    if (c.corrupt) {
      // Opening for both reading and writing keeps the content, so 23 bytes are overwritten in
      // place from offset 200. The file still begins as a JPEG and keeps its length.
      std::fstream file(pictures_ + "/2+two.jpg", std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(200);
      file.write("garbage garbage garbage", 23);
    }
    // The grey case leaves a document behind. Without this the later cases would find it and take
    // it for one of their own.
    fs::remove(out_ + "/case.pdf");
    answer = Call("WritePdfFile", Params("case.pdf"));
    if (c.success) {
      EXPECT_TRUE(answer.success) << answer.text;
      EXPECT_EQ(Pages(out_ + "/case.pdf"), 2);
    } else {
      EXPECT_EQ(answer.code, 7) << answer.text;
      EXPECT_EQ(answer.text, "[ToolEngine::OnCallMethod_WritePdfFile] WriteJpg2Pdf failed: " +
                                 pictures_ + "/2+two.jpg");
      EXPECT_FALSE(fs::exists(out_ + "/case.pdf"));
    }
  }
}

TEST_F(PdfTest, ParameterRefusalsChangeNothing) {
  Picture("1+a.jpg", 1, 2, 3);
  // The folder exists, so the rows that name it are refused for where it lies, not because it is
  // missing.
  fs::create_directories(home_.Path("outside"));
  Start();
  const std::string param_error =
      "{\n\t\"msg\" : \"[ToolEngine::OnCallMethod_WritePdfFile] param error\"\n}\n";
  struct Case {
    std::string params;
    int code;
    std::string text;
  };
  // Code 2 covers broken JSON, missing keys, sizes out of range (1 x 1, or 14401 wide), paths that
  // leave the permitted folders and a select value that is not a boolean. A picture folder that
  // does not exist has its own code 3, and a document name without a dot has code 1.
  const Case cases[] = {
      {"{", 2, param_error},
      {R"({"pdf_path": "a.pdf"})", 2, param_error},
      {Params("a.pdf", 1, 1), 2, param_error},
      {Params("a.pdf", 14401, 100), 2, param_error},
      {Params("../a.pdf"), 2, param_error},
      {Params(home_.Path("outside/a.pdf"), 200, 100, false), 2, param_error},
      {Params("a.pdf", 200, 100, Json::Value(), home_.Path("outside")), 2, param_error},
      {Params("a.pdf", 200, 100, Json::Value("yes")), 2, param_error},
      {Params("a.pdf", 200, 100, Json::Value(), pictures_ + "/none"), 3,
       "{\n\t\"msg\" : \"[ToolEngine::OnCallMethod_WritePdfFile] file_path not exist: " +
           pictures_ + "/none\"\n}\n"},
      {Params(out_ + "/nodot", 200, 100, false), 1,
       "{\n\t\"msg\" : \"[ToolEngine::OnCallMethod_WritePdfFile] pdf_path name error: " + out_ +
           "/nodot\"\n}\n"},
  };
  for (const Case& c : cases) {
    zarn_testing::RecordedAnswer answer = Call("WritePdfFile", c.params);
    EXPECT_EQ(answer.code, c.code) << c.params;
    EXPECT_EQ(answer.text, c.text) << c.params;
  }
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_TRUE(fs::is_empty(home_.Path("outside")));
}

// A page of 14400 x 14400 with the stop already set (the engine is being destroyed) is given up
// between two rows: nothing is drawn, the writer says it stopped, and the folder is left empty.
TEST_F(PdfTest, AStoppedWriterGivesUpAPageBetweenRows) {
  Picture("1+a(40x30).jpg", 200, 10, 10);
  // Declared before the writer, which is given its address: locals are destroyed in reverse order,
  // so the flag outlives it.
  std::atomic<bool> stop{true};
  fennick::WritePdf writer(14400, 14400, &stop);
  ASSERT_TRUE(writer.StartPdf(out_ + "/big.pdf"));
  EXPECT_FALSE(fs::exists(out_ + "/big.pdf")) << "the name is taken before the file is whole";
  int width = 0, height = 0;
  EXPECT_FALSE(writer.WriteJpg2Pdf(pictures_ + "/1+a(40x30).jpg", &width, &height, ""));
  EXPECT_TRUE(writer.stopped());
  // Takes the place of EndPdf after a failed page. The folder must then be empty, whatever name
  // the document had while it was being written.
  writer.RemoveCreatedFile();
  EXPECT_TRUE(fs::is_empty(out_));
}

// A file that takes the document's name while the document is made is kept: the document
// takes the next free name.
TEST_F(PdfTest, AWholeDocumentNeverReplacesAFileThatTookItsName) {
  Picture("1+a.jpg", 200, 10, 10);
  fennick::WritePdf writer(50, 50);
  ASSERT_TRUE(writer.StartPdf(out_ + "/late.pdf"));
  int width = 0, height = 0;
  ASSERT_TRUE(writer.WriteJpg2Pdf(pictures_ + "/1+a.jpg", &width, &height, ""));
  // Written after StartPdf found the name free and before EndPdf, so the clash can only be noticed
  // at the end. The temporary stream closes with this statement, which puts "mine" on disk before
  // EndPdf runs.
  std::ofstream(out_ + "/late.pdf") << "mine";
  ASSERT_TRUE(writer.EndPdf());
  std::ifstream kept(out_ + "/late.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()),
            "mine");
  EXPECT_EQ(Pages(out_ + "/late(1).pdf"), 1);
  // The kept file and "late(1).pdf" make two; a leftover working file would be a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 2);
}

// A page's name near the longest a folder takes (255 bytes) is written: the
// hidden name the document is made under is never longer than the page's.
TEST_F(PdfTest, ANameNearTheLongestAFolderTakesIsWritten) {
  Picture("1+a.jpg", 10, 200, 10);
  // 251 letters and ".pdf" make exactly 255 bytes, so a working name even one byte longer than
  // this could not be created.
  const std::string path = out_ + "/" + std::string(251, 'n') + ".pdf";
  fennick::WritePdf writer(50, 50);
  ASSERT_TRUE(writer.StartPdf(path));
  int width = 0, height = 0;
  ASSERT_TRUE(writer.WriteJpg2Pdf(pictures_ + "/1+a.jpg", &width, &height, ""));
  ASSERT_TRUE(writer.EndPdf());
  EXPECT_EQ(Pages(path), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
}

// The first call is held inside its picker while a second one is refused as busy. Then the picker
// is let go as cancelled, and the first call gets its own answer.
TEST_F(PdfTest, CancelledPickerAndABusyJob) {
  Picture("1+a.jpg", 1, 2, 3);
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  // Captures the test's locals by reference, so the first call must have answered before they go
  // out of scope; first->First() below sees to that.
  fennick::SetFolderPickerForTesting([&](std::string*) {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the test read entered and set release while the
    // picker is parked here.
    changed.wait(lock, [&] { return release; });
    return false;
  });
  Start();
  auto first = CallAsync("WritePdfFile", Params("a.pdf"));
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Ensures the first job is really in its picker before the second call is made. The limit
    // turns a picker that is never reached into a failure instead of a hang.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  zarn_testing::RecordedAnswer busy = Call("WritePdfFile", Params("b.pdf"));
  EXPECT_EQ(busy.code, 9);
  EXPECT_EQ(busy.text, "WritePdf is working");
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  zarn_testing::RecordedAnswer cancelled = first->First();
  EXPECT_EQ(cancelled.code, 2);
  EXPECT_EQ(cancelled.text,
            "{\n\t\"msg\" : \"[ToolEngine::OnCallMethod_WritePdfFile] pdf path is null: \"\n}\n");
  // Not busy any more; the dialog answers its JSON text.
  fennick::SetFolderPickerForTesting([](std::string* folder) {
    *folder = "/chosen/\"folder\"";
    return true;
  });
  // OpenDialog appends a slash to the folder and escapes the quotes in its name.
  EXPECT_EQ(Call("OpenDialog", "").text, "{\"path\": \"/chosen/\\\"folder\\\"/\"}");
  fennick::SetFolderPickerForTesting([](std::string*) { return false; });
  // A cancelled dialog is a success with empty text here, whereas WritePdfFile answers a cancelled
  // picker with code 2.
  zarn_testing::RecordedAnswer none = Call("OpenDialog", "");
  EXPECT_TRUE(none.success);
  EXPECT_EQ(none.text, "");
}

TEST_F(PdfTest, AJobThatCannotStartClearsTheBusyFlag) {
  Picture("1+a.jpg", 1, 2, 3);
  Start();
  fennick::OwnedThreads::FailStartsForTesting(true);
  zarn_testing::RecordedAnswer answer = Call("WritePdfFile", Params("a.pdf"));
  // The switch is static and affects later starts too, so it goes back before anything is checked.
  fennick::OwnedThreads::FailStartsForTesting(false);
  EXPECT_EQ(answer.code, 5);
  EXPECT_EQ(answer.text, "[ToolEngine::OnCallMethod_WritePdfFile] detached failed");
  // If the failed start had left the flag set, this call would answer code 9.
  EXPECT_TRUE(Call("WritePdfFile", Params("a.pdf")).success);
}

TEST(PictureResize, BilinearGoldenPixels) {
  // 3x3 onto 2x2 takes the corners exactly.
  std::vector<uint8_t> source;
  // Pixel i is (10i, i, 7), so a result tells which source pixel it came from: the corners 0, 2, 6
  // and 8 give reds 0, 20, 60 and 80.
  for (int i = 0; i < 9; ++i)
    source.insert(source.end(), {static_cast<uint8_t>(i * 10), static_cast<uint8_t>(i), 7});
  std::vector<uint8_t> corners = fennick::ResizeBilinear(source.data(), 3, 3, 2, 2);
  EXPECT_EQ(corners, (std::vector<uint8_t>{0, 0, 7, 20, 2, 7, 60, 6, 7, 80, 8, 7}));
  // 2x1 onto 3x2: the middle column is the rounded mean.
  std::vector<uint8_t> two = {0, 0, 0, 255, 101, 1};
  // The middle column lies halfway between the two pixels: 127.5, 50.5 and 0.5 round up to 128, 51
  // and 1. Only the first row, 9 bytes, is compared.
  std::vector<uint8_t> wide = fennick::ResizeBilinear(two.data(), 2, 1, 3, 2);
  EXPECT_EQ(std::vector<uint8_t>(wide.begin(), wide.begin() + 9),
            (std::vector<uint8_t>{0, 0, 0, 128, 51, 1, 255, 101, 1}));
}

TEST(PictureNames, PageNumbersSizesAndTheKeptPicture) {
  struct Case {
    std::string relative;
    int page;
    int width;
    int height;
  };
  // Whatever is missing counts as 0. "sub/3+c.jpg" has no page number because "sub/3" is not one,
  // the "x" in "box" does not part width from height, and "(12x)" gives a width alone.
  const Case cases[] = {
      {"1+a(800x600).jpg", 1, 800, 600}, {"12+b.jpg", 12, 0, 0},   {"a+b(1x2).jpg", 0, 1, 2},
      {"box(30x40).jpg", 0, 30, 40},     {"sub/3+c.jpg", 0, 0, 0}, {"(12x).jpg", 0, 12, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fennick::GetPageNumber(c.relative), c.page) << c.relative;
    // Starting at -1 shows that ParseImageSize itself writes the 0 for a name without a size.
    int width = -1;
    int height = -1;
    fennick::ParseImageSize(c.relative, &width, &height);
    EXPECT_EQ(width, c.width) << c.relative;
    EXPECT_EQ(height, c.height) << c.relative;
  }
  // Given out of order, returned by page number. For page 1, 1600x1200 displaces 800x600, but the
  // later 1600x1300 does not displace it: being taller at the same width is not enough.
  std::vector<fennick::ListedFile> pages =
      fennick::SelectPages({{"/p/2+c.jpg", "2+c.jpg"},
                            {"/p/1+a(800x600).jpg", "1+a(800x600).jpg"},
                            {"/p/1+b(1600x1200).jpg", "1+b(1600x1200).jpg"},
                            {"/p/1+d(1600x1300).jpg", "1+d(1600x1300).jpg"}});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].relative, "1+b(1600x1200).jpg");
  EXPECT_EQ(pages[1].relative, "2+c.jpg");
}

}  // namespace
}  // namespace fennick_test
