#include "platform/pdf/pdf_document.h"

#include <hpdf.h>
#include <hpdf_streams.h>

#include <cstring>

namespace platform {
namespace pdf {
namespace {

// libharu reports errors through this callback. It only records them: the
// library then returns its error code to the caller, and nothing ever jumps
// across C++ frames.
void RecordError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* slot = static_cast<unsigned long*>(data);
  if (*slot == 0)
    *slot = static_cast<unsigned long>(error) << 16 | (static_cast<unsigned long>(detail) & 0xFFFF);
}

bool HasSuffix(const std::string& path, const char* suffix) {
  const size_t length = std::strlen(suffix);
  if (path.size() < length)
    return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = path[path.size() - length + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i])
      return false;
  }
  return true;
}

// Reads the file's first bytes: PNG files carry their signature.
bool IsPng(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return HasSuffix(path, ".png");
  unsigned char head[8] = {0};
  const size_t got = std::fread(head, 1, sizeof(head), file);
  std::fclose(file);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return got == 8 && std::memcmp(head, kSignature, 8) == 0;
}

// A save in progress: the caller's sink, and whether it has refused a piece.
struct SaveState {
  const PdfDocument::Sink* sink;
  bool refused = false;
};

// The stream's write: each piece of the saved document goes to the caller's sink. libharu does
// not look at the result of every write and goes on through the document after one failed, so
// the first refusal is sticky: no later piece reaches the sink, the document's error is set,
// and End reports the save failed whatever libharu answers.
HPDF_STATUS WriteToSink(HPDF_Stream stream, const HPDF_BYTE* data, HPDF_UINT size) {
  auto* state = static_cast<SaveState*>(stream->attr);
  if (!state->refused && (*state->sink)(data, size))
    return HPDF_OK;
  if (!state->refused) {
    state->refused = true;
    HPDF_SetError(stream->error, HPDF_FILE_IO_ERROR, 0);
  }
  return HPDF_FILE_IO_ERROR;
}

HPDF_Image LoadImage(HPDF_Doc doc, const std::string& path) {
  return IsPng(path) ? HPDF_LoadPngImageFromFile(doc, path.c_str())
                     : HPDF_LoadJpegImageFromFile(doc, path.c_str());
}

}  // namespace

struct PdfDocument::Impl {
  HPDF_Doc doc = nullptr;
  HPDF_Page page = nullptr;
};

PdfDocument::PdfDocument() : impl_(std::make_unique<Impl>()) {}

PdfDocument::~PdfDocument() {
  if (impl_->doc)
    HPDF_Free(impl_->doc);
}

bool PdfDocument::Start() {
  if (impl_->doc)
    return false;
  error_ = 0;
  impl_->doc = HPDF_New(&RecordError, &error_);
  if (!impl_->doc)
    return false;
  return HPDF_SetCompressionMode(impl_->doc, HPDF_COMP_ALL) == HPDF_OK;
}

bool PdfDocument::AddPage(double width, double height) {
  if (!impl_->doc)
    return false;
  HPDF_Page page = HPDF_AddPage(impl_->doc);
  if (!page)
    return false;
  if (HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width)) != HPDF_OK ||
      HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(height)) != HPDF_OK)
    return false;
  impl_->page = page;
  return true;
}

bool PdfDocument::DrawImage(const std::string& path, double x, double y) {
  if (!impl_->doc || !impl_->page)
    return false;
  HPDF_Image image = LoadImage(impl_->doc, path);
  if (!image)
    return false;
  const HPDF_UINT width = HPDF_Image_GetWidth(image);
  const HPDF_UINT height = HPDF_Image_GetHeight(image);
  return HPDF_Page_DrawImage(impl_->page, image, static_cast<HPDF_REAL>(x),
                             static_cast<HPDF_REAL>(y), static_cast<HPDF_REAL>(width),
                             static_cast<HPDF_REAL>(height)) == HPDF_OK;
}

bool PdfDocument::DrawJpeg(const std::vector<unsigned char>& jpeg, double x, double y) {
  if (!impl_->doc || !impl_->page || jpeg.empty() || jpeg.size() > 0xffffffffu)
    return false;
  HPDF_Image image = HPDF_LoadJpegImageFromMem(impl_->doc, jpeg.data(),
                                               static_cast<HPDF_UINT>(jpeg.size()));
  if (!image)
    return false;
  const HPDF_UINT width = HPDF_Image_GetWidth(image);
  const HPDF_UINT height = HPDF_Image_GetHeight(image);
  return HPDF_Page_DrawImage(impl_->page, image, static_cast<HPDF_REAL>(x),
                             static_cast<HPDF_REAL>(y), static_cast<HPDF_REAL>(width),
                             static_cast<HPDF_REAL>(height)) == HPDF_OK;
}

bool PdfDocument::End(const Sink& sink) {
  if (!impl_->doc)
    return false;
  // libharu's save to a file opens the file itself and runs to the document's end, whatever
  // the caller needs meanwhile: a document of large pages is hundreds of megabytes. Its save
  // to the document's own stream writes into whatever stream the document holds, so the
  // document is given a writer of ours, and every piece passes through |sink|, which can end
  // the save between two pieces.
  SaveState state{&sink};
  HPDF_Stream stream = HPDF_CallbackWriter_New(impl_->doc->mmgr, &WriteToSink, &state);
  bool saved = false;
  if (stream) {
    impl_->doc->stream = stream;
    saved = HPDF_SaveToStream(impl_->doc) == HPDF_OK && !state.refused;
    impl_->doc->stream = nullptr;
    HPDF_Stream_Free(stream);
  }
  HPDF_Free(impl_->doc);
  impl_->doc = nullptr;
  impl_->page = nullptr;
  return saved;
}

bool PdfDocument::ImageSize(const std::string& path, double* width, double* height) {
  unsigned long error = 0;
  HPDF_Doc doc = HPDF_New(&RecordError, &error);
  if (!doc)
    return false;
  HPDF_Image image = LoadImage(doc, path);
  const bool loaded = image != nullptr;
  if (loaded) {
    *width = HPDF_Image_GetWidth(image);
    *height = HPDF_Image_GetHeight(image);
  }
  HPDF_Free(doc);
  return loaded;
}

}  // namespace pdf
}  // namespace platform
