// The PDF writer: a document of pages, each with a media box and pictures
// drawn at their natural size, over libharu. libharu writes the document only
// when it ends, through a sink of the caller's.
#ifndef PLATFORM_PDF_PDF_DOCUMENT_H_
#define PLATFORM_PDF_PDF_DOCUMENT_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace pdf {

class PdfDocument {
 public:
  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Takes the saved document's bytes, piece after piece in order; false ends the save (a stop,
  // a full disk).
  using Sink = std::function<bool(const unsigned char* data, size_t size)>;

  // A new document (PDF 1.3, streams compressed).
  bool Start();
  // A new page from (0, 0) to (width, height); later drawings go on it.
  bool AddPage(double width, double height);
  // Draws a JPEG or PNG file at its natural size with its lower-left corner
  // at (x, y) on the current page.
  bool DrawImage(const std::string& path, double x, double y);
  // The same for a JPEG held in memory (no file is made for it).
  bool DrawJpeg(const std::vector<unsigned char>& jpeg, double x, double y);
  // Writes the whole document through |sink| and frees it. false when the sink refused a piece
  // (it then holds a cut document) or the document cannot be written.
  bool End(const Sink& sink);

  // libharu's last error code and detail, 0 when none.
  unsigned long error() const { return error_; }

  // The natural size of a JPEG or PNG file, in points.
  static bool ImageSize(const std::string& path, double* width, double* height);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned long error_ = 0;
};

}  // namespace pdf
}  // namespace platform

#endif  // PLATFORM_PDF_PDF_DOCUMENT_H_
