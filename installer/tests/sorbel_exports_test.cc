/*
 * Drives the exports of the built plug-ins through the installer engine and checks what they leave
 * behind: log lines, written files, trace files, registered callbacks and the stack. Whether a
 * module stays loaded between calls matters throughout, since each load starts a new trace file.
 * Tests that need one continuous trace or run many calls therefore keep the modules loaded, and
 * the unloading test relies on the default instead.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>

#include "gmock/gmock.h"
#include "installer/tests/installer_plugin_fixture.h"
#include "testing/support/exported_symbols.h"

namespace installer_test {
namespace {

using ::testing::HasSubstr;

const char kUploadLog[] = "qebzx_install_upload.log";

// "YYYY-MM-DD HH:MM:SS    [LogInfo]: <text>\r\n"
std::string LineText(const std::string& line) {
  // Static, so the expression is compiled once and not for every line.
  static const std::regex form("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}    \\[LogInfo\\]: ");
  std::smatch match;
  if (!std::regex_search(line, match, form))
    return "<no prefix>";
  return line.substr(match.length());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text closed by CR LF counts as a line, and a rest without it is dropped: a CR LF b gives
  // just a. An empty line is kept as an empty string.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

using SorbelExports = InstallerPluginTest;

TEST_F(SorbelExports, LogLines) {
  engine_->set_keep_modules_loaded(true);
  CallSorbel("Log");
  // The percent sign must come out unchanged, which shows that the script's text is not used as a
  // format string.
  CallSorbel("Log", {"100%s done"});
  CallSorbel("Log", {"\xE4\xB8\xAD\xE6\x96\x87"});
  CallSorbel("Log", {std::string(5000, 'z')});
  const std::vector<std::string> lines = Lines(ReadTmpFile(kUploadLog));
  // An ASSERT, because the checks below index the four lines. The call without an item also writes
  // a line, with empty text.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(LineText(lines[0]), "");
  EXPECT_EQ(LineText(lines[1]), "100%s done");
  EXPECT_EQ(LineText(lines[2]), "\xE4\xB8\xAD\xE6\x96\x87");
  // The text is cut to what fits the 4096-character line after its prefix; the stack entry
  // itself holds 1023.
  EXPECT_EQ(LineText(lines[3]), std::string(1023, 'z'));
  EXPECT_EQ(ReadTmpFile(kUploadLog).substr(ReadTmpFile(kUploadLog).size() - 2), "\r\n");
  struct stat info;
  ASSERT_EQ(stat((tmp() + kUploadLog).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SorbelExports, LogRefusesAPlantedLink) {
  // The target does not exist, so the link dangles. A write that followed it would create the
  // target, which is what the lstat below looks for.
  const std::string target = tmp() + "elsewhere.txt";
  ASSERT_EQ(symlink(target.c_str(), (tmp() + kUploadLog).c_str()), 0);
  CallSorbel("Log", {"secret line"});
  struct stat info;
  EXPECT_NE(lstat(target.c_str(), &info), 0) << "the link was followed";
  const std::vector<std::string> traces = TmpFiles("qeb_install_log_");
  ASSERT_EQ(traces.size(), 1u);
  const std::string trace = ReadTmpFile(traces[0]);
  EXPECT_THAT(trace, HasSubstr("nsis call Log\r\n"));
  // The call is traced on entry, but the refused write ends it before the End line.
  EXPECT_THAT(trace, ::testing::Not(HasSubstr("nsis call Log End")));
}

TEST_F(SorbelExports, FileWriteForms) {
  engine_->set_keep_modules_loaded(true);
  const std::string path = tmp() + "out.txt";
  // A missing item counts as empty, so a path alone adds two line ends. The third part gets no
  // line end, so the next call's text follows directly on three. In the last row the first two
  // texts come back shortened, while the path is used whole.
  struct Case {
    std::vector<std::string> items;
    const char* appended;
  } const kCases[] = {
      {{path, "one", "two", "three"}, "one\r\ntwo\r\nthree"},
      {{path}, "\r\n\r\n"},
      {{path, std::string(30, 'a'), std::string(40, 'b'), "c"},
       "aaaaaaaaaaaaaaaaaaa\r\nbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\nc"},
  };
  // The calls append to one file, so each round compares the whole content so far and also proves
  // that earlier text was kept.
  std::string expected;
  for (const Case& c : kCases) {
    CallSorbel("fileWrite", c.items);
    expected += c.appended;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string content(4096, '\0');
    // Shrinks the buffer to the bytes actually read; without this the unused zeros would make the
    // comparison fail.
    content.resize(std::fread(&content[0], 1, content.size(), file));
    std::fclose(file);
    EXPECT_EQ(content, expected);
  }
  // No items: nothing is written and no End is traced.
  CallSorbel("fileWrite");
  // Taking the first match is enough: the module stayed loaded, so there is one trace file.
  const std::string trace = ReadTmpFile(TmpFiles("qeb_install_log_")[0]);
  EXPECT_EQ(Lines(trace).back(), "nsis call fileWrite");
  // A path over 259 characters is refused, not cut into another file's name.
  CallSorbel("fileWrite", {tmp() + std::string(300, 'p'), "x"});
  // The refused call has still taken its items off the stack.
  EXPECT_EQ(engine_->Depth(), 0u);
}

TEST_F(SorbelExports, ModulesWithoutCallbackAreUnloadedAndStartAfresh) {
  CallSorbel("Log", {"first load"});
  // Log registers no callback, so the engine unloads the module after the call.
  EXPECT_FALSE(engine_->IsLoaded(sorbel()));
  CallSorbel("Log", {"second load"});
  // One trace file per load of the module.
  EXPECT_EQ(TmpFiles("qeb_install_log_").size(), 2u);

  CallSorbel("init");
  EXPECT_TRUE(engine_->IsLoaded(sorbel()));
  EXPECT_EQ(engine_->CallbackCount(sorbel()), 1u);
  EXPECT_NE(engine_->RegisteredHandle(sorbel()), nullptr);
  CallSorbel("Log", {"kept loaded"});
  // The load for init made the third file; the Log call after it used the same load and added
  // none.
  EXPECT_EQ(TmpFiles("qeb_install_log_").size(), 3u);
  // Registering again at every call keeps one callback.
  CallSorbel("init");
  CallSorbel("uploadlog", {tmp()});
  EXPECT_EQ(engine_->CallbackCount(sorbel()), 1u);
}

TEST_F(SorbelExports, ExportedSymbolsAreExactlyTheScriptsFunctions) {
  struct Case {
    const char* library;
    std::set<std::string> names;
  } const kCases[] = {
      {SORBEL_LIBRARY,
       {"Log", "fileWrite", "getFolderPath", "init", "pingback", "uploadlog", "doUpload", "test"}},
      {BEXLEY_LIBRARY, {"GetFolderPath"}},
  };
  for (const Case& c : kCases) {
    const std::set<std::string> names = zarn_testing::ExportedSymbols(c.library);
    // Compares whole sets, so a symbol exported by accident fails the test just like a missing
    // one.
    EXPECT_EQ(names, c.names) << c.library;
  }
}

TEST_F(SorbelExports, EveryExportSurvivesOddStacks) {
  // fileWrite takes what is pushed as its path: the relative names it is given
  // here ("0", "0x7fffffffffffffff") are written into the test's own folder,
  // never into the folder the suite was started from.
  struct WorkingFolder {
    // getcwd with a null buffer allocates the path with malloc, hence the free in the destructor.
    // The destructor also restores the folder when an ASSERT leaves the test early.
    explicit WorkingFolder(const std::string& path) : before(getcwd(nullptr, 0)) {
      EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~WorkingFolder() {
      if (before) {
        EXPECT_EQ(chdir(before), 0);
      }
      free(before);
    }
    char* before;
  } working_folder(tmp_.path());
  engine_->set_keep_modules_loaded(true);
  const char* const kExports[] = {"Log", "fileWrite", "getFolderPath", "init",
                                  "pingback", "uploadlog", "doUpload"};
  // Very small sizes leave an entry room for hardly any text, the last one is far above the usual
  // 1024.
  for (int size : {1, 2, 16, 8192}) {
    ASSERT_TRUE(engine_->set_string_size(size));
    for (const char* name : kExports) {
      // Each export meets three stacks: none at all, an empty one, and one with two odd items.
      engine_->set_no_stack(true);
      ASSERT_EQ(engine_->Call(sorbel(), name), 0);
      engine_->set_no_stack(false);
      ASSERT_EQ(engine_->Call(sorbel(), name), 0);
      // 0xD800 is half of a surrogate pair, so this is not valid UTF-16, and it has as many units
      // as the string size itself. The number pushed after it lies on top and is popped first.
      engine_->PushUnits(std::u16string(static_cast<size_t>(size), u'\xD800'));
      engine_->Push("0x7fffffffffffffff");
      ASSERT_EQ(engine_->Call(sorbel(), name), 0);
      EXPECT_TRUE(engine_->StackWellFormed()) << name << " " << size;
      std::string ignored;
      // Empties the stack, so that leftovers of one export do not reach the next.
      while (engine_->Pop(&ignored)) {
      }
    }
    ASSERT_EQ(engine_->Call(bexley(), "GetFolderPath"), 0);
    EXPECT_TRUE(engine_->StackWellFormed());
  }
}

}  // namespace
}  // namespace installer_test
