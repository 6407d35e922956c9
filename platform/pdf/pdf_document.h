// The PDF writer: a document of pages, each with a media box and pictures
// drawn at their natural size, over libharu. libharu writes the file only when
// the document ends.
#ifndef PLATFORM_PDF_PDF_DOCUMENT_H_
#define PLATFORM_PDF_PDF_DOCUMENT_H_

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

  // A new document (PDF 1.3, streams compressed) to be written to |path|.
  bool Start(const std::string& path);
  // A new page from (0, 0) to (width, height); later drawings go on it.
  bool AddPage(double width, double height);
  // Draws a JPEG or PNG file at its natural size with its lower-left corner
  // at (x, y) on the current page.
  bool DrawImage(const std::string& path, double x, double y);
  // The same for a JPEG held in memory (no file is made for it).
  bool DrawJpeg(const std::vector<unsigned char>& jpeg, double x, double y);
  // Writes the file. false when it cannot be written.
  bool End();

  // libharu's last error code and detail, 0 when none.
  unsigned long error() const { return error_; }

  // The natural size of a JPEG or PNG file, in points.
  static bool ImageSize(const std::string& path, double* width, double* height);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string path_;
  unsigned long error_ = 0;
};

}  // namespace pdf
}  // namespace platform

#endif  // PLATFORM_PDF_PDF_DOCUMENT_H_
