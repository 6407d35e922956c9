// The functions the install script calls. Each takes its arguments from the installer's string
// stack and leaves its results there; none reports failure to the script except through an
// empty folder path.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "installer/sorbel/folder_paths.h"
#include "installer/sorbel/install_event_report.h"
#include "installer/sorbel/install_upload.h"
#include "installer/sorbel/install_upload_log.h"
#include "installer/sorbel/sorbel_state.h"
#include "installer/sorbel/trace_log.h"
#include "platform/base/utf16.h"
#include "platform/base/uuid.h"
#include "platform/installer/installer_stack.h"

using platform::installer::InstallerStack;

namespace {

constexpr int kLineBufferCharacters = 4096;
constexpr int kPathBound = 260;
constexpr int kText1Bound = 20;
constexpr int kText2Bound = 30;
constexpr int kText3Bound = 260;

std::string Utf8(const std::u16string& text) {
  return platform::base::Utf16ToUtf8(text);
}

// Pops a text into `field` when the stack has one (the field keeps its value otherwise), cut to
// `bound` - 1 characters. False when the stack was empty.
bool PopField(InstallerStack& stack, int bound, std::u16string* field) {
  std::string text;
  if (!stack.PopUtf8(bound, &text))
    return false;
  *field = platform::base::Utf8ToUtf16(text);
  return true;
}

// Pops a path of at most 259 characters. A longer one is consumed and refused: cut, it would
// name another file or folder. False leaves `path` as it was.
bool PopPath(InstallerStack& stack, std::u16string* path) {
  std::u16string whole;
  const int bound = stack.string_size() > kPathBound ? stack.string_size() : kPathBound;
  if (!PopField(stack, bound, &whole) || whole.size() > kPathBound - 1)
    return false;
  *path = whole;
  return true;
}

void PushPath(InstallerStack& stack, const std::string& path) {
  const std::u16string wide = platform::base::Utf8ToUtf16(path);
  stack.PushUtf8(wide.size() <= sorbel::kMaxPathCharacters ? path : std::string());
}

}  // namespace

ZARN_INSTALLER_EXPORT(Log) {
  (void)hwnd_parent;
  (void)extra;
  sorbel::Trace("nsis call Log");
  sorbel::RememberStackArguments(string_size, stacktop, variables);
  InstallerStack stack(string_size, stacktop);
  const int prefix_characters =
      static_cast<int>(platform::base::Utf8ToUtf16(sorbel::InstallUploadLinePrefix()).size());
  std::string text;
  stack.PopUtf8(kLineBufferCharacters - prefix_characters, &text);
  if (!sorbel::AppendInstallUploadLine(text))
    return;
  sorbel::Trace("nsis call Log End");
}

ZARN_INSTALLER_EXPORT(fileWrite) {
  (void)hwnd_parent;
  (void)extra;
  sorbel::Trace("nsis call fileWrite");
  sorbel::RememberStackArguments(string_size, stacktop, variables);
  InstallerStack stack(string_size, stacktop);
  std::u16string path;
  const bool path_fits = PopPath(stack, &path);
  std::u16string text1, text2, text3;
  PopField(stack, kText1Bound, &text1);
  PopField(stack, kText2Bound, &text2);
  PopField(stack, kText3Bound, &text3);
  if (!path_fits || path.empty())
    return;
  FILE* file = std::fopen(Utf8(path).c_str(), "ab");
  if (!file)
    return;
  const std::string content = Utf8(text1) + "\r\n" + Utf8(text2) + "\r\n" + Utf8(text3);
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
  sorbel::Trace("nsis call fileWrite End");
}

ZARN_INSTALLER_EXPORT(init) {
  (void)hwnd_parent;
  sorbel::Trace("nsis call init");
  sorbel::RememberStackArguments(string_size, stacktop, variables);
  sorbel::GetInstallReport().tid = platform::base::NewUuidV4();
  sorbel::RegisterUnloadCallback(extra);
}

ZARN_INSTALLER_EXPORT(pingback) {
  (void)hwnd_parent;
  sorbel::Trace("nsis call pingback");
  sorbel::RememberStackArguments(string_size, stacktop, variables);
  sorbel::RegisterUnloadCallback(extra);
  InstallerStack stack(string_size, stacktop);
  sorbel::InstallReport& report = sorbel::GetInstallReport();
  report.status = stack.PopInt();
  // Each required text that comes out empty ends the pops; the later items stay for the script.
  PopField(stack, sorbel::kFieldBound, &report.event_name);
  if (report.event_name.empty())
    return;
  PopField(stack, sorbel::kFieldBound, &report.lid);
  PopField(stack, sorbel::kFieldBound, &report.client_version);
  if (report.client_version.empty())
    return;
  PopField(stack, sorbel::kFieldBound, &report.install_dir);
  if (report.install_dir.empty())
    return;
  PopField(stack, sorbel::kFieldBound, &report.code);
  if (report.code.empty())
    return;
  PopField(stack, sorbel::kExtraTextBound, &report.extra_text);
}

ZARN_INSTALLER_EXPORT(getFolderPath) {
  (void)hwnd_parent;
  (void)extra;
  sorbel::Trace("nsis call getFolderPath");
  sorbel::RememberStackArguments(string_size, stacktop, variables);
  InstallerStack stack(string_size, stacktop);
  const int number = stack.PopInt();
  std::string path;
  switch (number) {
    case 28:
      path = Utf8(sorbel::GetLocalAppDataFolder());
      break;
    case 0:
      path = Utf8(sorbel::GetDesktopFolder());
      break;
    case 2:
      path = Utf8(sorbel::GetProgramsFolder());
      break;
    default:
      path = sorbel::OwnProgramsFolder();
      break;
  }
  if (platform::base::Utf8ToUtf16(path).size() > sorbel::kMaxPathCharacters)
    path.clear();
  PushPath(stack, path);
  sorbel::Trace("folderPath: %s", path.c_str());
}

ZARN_INSTALLER_EXPORT(uploadlog) {
  (void)hwnd_parent;
  sorbel::Trace("nsis call uploadlog");
  sorbel::RememberStackArguments(string_size, stacktop, variables);
  sorbel::RegisterUnloadCallback(extra);
  InstallerStack stack(string_size, stacktop);
  PopPath(stack, &sorbel::GetInstallReport().upload_dir);
}

ZARN_INSTALLER_EXPORT(doUpload) {
  (void)hwnd_parent;
  (void)string_size;
  (void)variables;
  (void)stacktop;
  (void)extra;
  sorbel::RunInstallUpload(sorbel::GetInstallReport());
}

ZARN_INSTALLER_EXPORT(test) {
  (void)hwnd_parent;
  (void)string_size;
  (void)variables;
  (void)stacktop;
  (void)extra;
  std::printf("test Sorbel\n\n");
  std::printf("desptop: %s\n", Utf8(sorbel::GetDesktopFolder()).c_str());
  std::printf("programs: %s\n", Utf8(sorbel::GetProgramsFolder()).c_str());
  std::printf("appdata: %s\n", Utf8(sorbel::GetLocalAppDataFolder()).c_str());
  std::printf("User Name: %s\n", Utf8(sorbel::GetSessionUserName()).c_str());
  std::printf("timstamp: %llu\n", static_cast<unsigned long long>(sorbel::GetLocalTimeMs()));
  sorbel::InstallReport local;
  local.status = 1;
  local.client_version = u"2.3.0";
  sorbel::RunInstallUpload(local);
  std::printf("successfully!\n");
  sorbel::RunInstallUpload(local);
  std::fflush(stdout);
  std::getchar();
}
