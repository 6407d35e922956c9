// "WritePdfFile" and "OpenDialog": the PDF job over a folder of pictures and
// the folder picker.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <json/value.h>

#include "platform/base/shown_text.h"
#include "platform/os/folders.h"
#include "plugins/fennick/path_confinement.h"
#include "plugins/fennick/tool.h"
#include "plugins/fennick/tool_engine.h"
#include "plugins/fennick/write_pdf.h"
#include "plugins/scaffold/method_answer.h"

namespace fennick {
namespace {

// Builds a PDF from the pictures in a folder and lets the user pick a folder, each on a worker
// that gives the answer. The PDF request claims pdf_busy_, checks its parameters and hands a
// PdfJob to the worker, which settles the target path, opens the writer, adds one picture after
// another and closes the document. The flag admits one PDF at a time, so each way out after the
// claim must clear it, and does so before answering. Once the writer has been started, each
// failure also removes the file it created. The folder dialog doesn't take the flag.
const char kPdfPrefix[] = "[ToolEngine::OnCallMethod_WritePdfFile] ";

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// lstat doesn't follow links, so a link whose target is gone still counts as existing and its name
// is treated as taken.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Just absolute paths are accepted: XDG_DOCUMENTS_DIR first, then Documents under HOME. If neither
// fits, the result is empty and PdfAllowedRoots drops it.
std::string DocumentsFolder() {
  const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
  if (documents && documents[0] == '/')
    return documents;
  const char* home = std::getenv("HOME");
  return home && home[0] == '/' ? std::string(home) + "/Documents" : "";
}

}  // namespace

std::vector<std::string> ToolEngine::PdfAllowedRoots() {
  // Configured roots replace the default list; they are not added to it.
  if (!values_.pdf_allowed_roots.empty())
    return values_.pdf_allowed_roots;
  std::vector<std::string> roots = {Tool::GetDataDir(), Tool::GetTempDir(),
                                    platform::os::GetDesktopFolder(), DocumentsFolder()};
  // A folder that couldn't be found is an empty text and names no place, so it must not take part
  // in the containment checks.
  roots.erase(std::remove(roots.begin(), roots.end(), std::string()), roots.end());
  return roots;
}

void ToolEngine::OnCallMethod_WritePdfFile(const std::string& params, Callback* callback) {
  Log(0,
      "[ToolEngine::WritePdfFile] start WritePdfFile params: " + platform::base::ShownText(params));
  // exchange sets the flag and reports its old value in one step, so two calls at the same moment
  // can't both get through. This refusal leaves the flag set, because it belongs to the job that
  // is running.
  if (pdf_busy_.exchange(true)) {
    scaffold::AnswerFailure(callback, 9, "WritePdf is working");
    return;
  }
  // Free again before the answer: a page may start its next PDF as soon as
  // it has the answer.
  auto refuse = [&](int code, const std::string& text) {
    Log(3, text);
    pdf_busy_ = false;
    AnswerMsgFailure(callback, code, text);
  };
  const std::string param_error = std::string(kPdfPrefix) + "param error";
  Params parsed(params);
  PdfJob job;
  // Without is_select_path the user is asked for the folder.
  bool select = true;
  if (!parsed.IsString("pdf_path") || !parsed.IsString("file_path") ||
      !parsed.IsInt("pdf_weidth") || !parsed.IsInt("pdf_height") ||
      (parsed.Has("is_select_path") && !parsed.ReadBool("is_select_path", &select))) {
    refuse(2, param_error);
    return;
  }
  parsed.ReadText("pdf_path", &job.pdf_path);
  parsed.ReadText("file_path", &job.folder);
  parsed.ReadInt("pdf_weidth", &job.width);
  parsed.ReadInt("pdf_height", &job.height);
  job.select = select;
  // The resize needs two rows and columns, and PDF pages end at 14400.
  if (job.width < kMinPdfPageSide || job.width > kMaxPdfPageSide || job.height < kMinPdfPageSide ||
      job.height > kMaxPdfPageSide) {
    refuse(2, param_error);
    return;
  }
  if (!IsFolder(job.folder)) {
    refuse(3, std::string(kPdfPrefix) + "file_path not exist: " + job.folder);
    return;
  }
  // The pictures are read, and the PDF written, only inside the allowed roots.
  const std::vector<std::string> roots = PdfAllowedRoots();
  // With the folder picker, pdf_path is a bare file name to be joined to the chosen folder.
  // Without it, pdf_path is the full target, which must lie inside a root and must not be a
  // folder.
  if (!IsInsideAnyRoot(roots, job.folder) ||
      (select ? !IsSingleName(job.pdf_path)
              : !IsInsideAnyRoot(roots, job.pdf_path) || IsFolder(job.pdf_path))) {
    refuse(2, param_error);
    return;
  }
  // The job is copied into the lambda. From a successful start on, the worker owns both the busy
  // flag and the answer, so this method must touch neither.
  if (!threads_.Start([this, job, callback] { WritePdfJob(job, callback); })) {
    const std::string text = std::string(kPdfPrefix) + "detached failed";
    Log(3, text);
    pdf_busy_ = false;
    scaffold::AnswerFailure(callback, 5, text);
  }
}

void ToolEngine::WritePdfJob(const PdfJob& job, Callback* callback) {
  // Logs, frees the flag and answers, in that order; message selects which of the two failure
  // forms the page gets. The exits for a stopping engine don't use it, as they answer 4 without a
  // log line.
  auto finish = [&](int code, const std::string& text, bool message) {
    Log(3, text);
    pdf_busy_ = false;
    if (message)
      AnswerMsgFailure(callback, code, text);
    else
      scaffold::AnswerFailure(callback, code, text);
  };
  std::string path = job.pdf_path;
  if (job.select) {
    std::string folder;
    // An empty result means that no folder was chosen or that the engine is stopping. The stop
    // state tells them apart: 4 for a stop, 2 for no choice.
    if (SelectFolder(&folder, threads_.stop_token()).empty()) {
      if (threads_.stopping()) {
        pdf_busy_ = false;
        scaffold::AnswerFailure(callback, 4, "");
        return;
      }
      finish(2, std::string(kPdfPrefix) + "pdf path is null: ", true);
      return;
    }
    path = folder + "/" + job.pdf_path;
  }
  if (path.find('.') == std::string::npos) {
    finish(1, std::string(kPdfPrefix) + "pdf_path name error: " + path, true);
    return;
  }
  // A name already in use is exchanged before StartPdf creates the file.
  if (Exists(path))
    path = Tool::MakeUniqueName(path);
  // Stopping the engine stops the page in progress between two rows, and the document's save
  // between two of its pieces: DestroyEngine waits for one row or one piece, not for a whole
  // page of up to 14400 rows or a whole document.
  WritePdf writer(job.width, job.height, threads_.stop_token());
  if (!writer.StartPdf(path)) {
    writer.RemoveCreatedFile();
    finish(5, std::string(kPdfPrefix) + "pdf create failed: " + path, false);
    return;
  }
  std::vector<ListedFile> pictures;
  ListFiles(".jpg", job.folder, &pictures);
  pictures = SelectPages(std::move(pictures));
  // The writer has already created its file at this point, so a folder without usable pictures has
  // to remove it again.
  if (pictures.empty()) {
    writer.RemoveCreatedFile();
    finish(4, std::string(kPdfPrefix) + "file_path no file", false);
    return;
  }
  std::string watermark = Tool::GetExeDir() + "/image/watermark/watermark_layer.png";
  struct stat info;
  // A missing watermark is no failure: it is logged, and the pages are written with an empty
  // watermark path.
  if (stat(watermark.c_str(), &info) != 0) {
    Log(3, "[WritePdf::WriteJpg2Pdf] imag_path file no exist : " + watermark);
    watermark.clear();
  }
  for (const ListedFile& picture : pictures) {
    if (threads_.stopping()) {
      writer.RemoveCreatedFile();
      pdf_busy_ = false;
      scaffold::AnswerFailure(callback, 4, "");
      return;
    }
    int width = 0;
    int height = 0;
    if (!writer.WriteJpg2Pdf(picture.path, &width, &height, watermark)) {
      writer.RemoveCreatedFile();
      // The writer also reports failure when it was stopped midway. Asking stopped() keeps that
      // case, code 4, apart from a picture that can't be written, code 7.
      if (writer.stopped()) {
        pdf_busy_ = false;
        scaffold::AnswerFailure(callback, 4, "");
        return;
      }
      finish(7, std::string(kPdfPrefix) + "WriteJpg2Pdf failed: " + picture.path, false);
      return;
    }
  }
  // The document counts as written only once this succeeds. Otherwise the file is removed, and the
  // answer is again 4 for a stop or 8 for a failed close.
  if (!writer.EndPdf()) {
    writer.RemoveCreatedFile();
    if (writer.stopped()) {
      pdf_busy_ = false;
      scaffold::AnswerFailure(callback, 4, "");
      return;
    }
    finish(8, std::string(kPdfPrefix) + "close pdf failed", false);
    return;
  }
  Log(0, std::string(kPdfPrefix) + "success");
  pdf_busy_ = false;
  Json::Value answer(Json::objectValue);
  answer["ret"] = 0;
  AnswerText(callback, StyledJson(answer));
}

void ToolEngine::OnCallMethod_OpenDialog(const std::string&, Callback* callback) {
  const bool started = threads_.Start([this, callback] {
    std::string folder;
    const std::string text = SelectFolder(&folder, threads_.stop_token());
    // Empty text alone is passed on to the page as the answer; together with a stopping engine it
    // becomes failure 4.
    if (text.empty() && threads_.stopping()) {
      scaffold::AnswerFailure(callback, 4, "");
      return;
    }
    Log(0, "[ToolEngine::OnCallMethod_OpenDialog] params: " + text);
    AnswerText(callback, text);
  });
  if (!started)
    AnswerMsgFailure(callback, -1, "[ToolEngine::OnCallMethod_OpenDialog] thread detached failed");
}

}  // namespace fennick
