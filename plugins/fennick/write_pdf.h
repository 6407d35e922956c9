// Pictures and PDF files: the choice and order of a folder's pictures, their
// page-sized copies, and the writer that binds them into one PDF.
#ifndef PLUGINS_FENNICK_WRITE_PDF_H_
#define PLUGINS_FENNICK_WRITE_PDF_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace pdf {
class PdfDocument;
}
}  // namespace platform

namespace fennick {

// The smallest and largest page side: a resize needs two rows and columns,
// and PDF pages end at 14400 points.
constexpr int kMinPdfPageSide = 2;
constexpr int kMaxPdfPageSide = 14400;

// One listed picture: its path and its path relative to the listed folder,
// from which its page number and size are read.
struct ListedFile {
  std::string path;
  std::string relative;
};

// Every file below |folder| whose relative path contains |filter| (all when
// empty), sub-folders included; symbolic links are never followed.
void ListFiles(const std::string& filter, const std::string& folder, std::vector<ListedFile>* list);
// The decimal number at the start of the relative path, up to its first "+";
// 0 when there is none.
int GetPageNumber(const std::string& relative);
// "(W x H)" of the relative path: the first "(", the first "x" after it and the
// first ")" after that. false (0 and 0) when any is missing.
bool ParseImageSize(const std::string& relative, int* width, int* height);
// One picture per page number, in ascending order: a later picture of the
// same number replaces the kept one when it is larger in both sides.
std::vector<ListedFile> SelectPages(std::vector<ListedFile> list);

// Bilinear resize of tightly packed RGB pixels, mapping the first and last
// rows and columns onto the first and last ones of the target.
std::vector<uint8_t> ResizeBilinear(const uint8_t* rgb,
                                    int source_width,
                                    int source_height,
                                    int target_width,
                                    int target_height);

// Writes one PDF of pages of the given size, one page per picture.
class WritePdf {
 public:
  // Once |stop| (when given) is set, the page in progress stops between two rows of its
  // picture and WriteJpg2Pdf answers false with stopped() true; the document's save stops
  // between two of its pieces and EndPdf answers false with stopped() true.
  WritePdf(int width, int height, const std::atomic<bool>* stop = nullptr);
  ~WritePdf();

  // Creates a temporary file beside |path| to prove the folder writable; libharu
  // writes the document into it at the end, and only the whole document takes
  // |path| (or the next free name when a file took |path| meanwhile).
  bool StartPdf(const std::string& path);
  // The picture, resized to the page and encoded as a JPEG in memory row by
  // row, drawn at (0, 0); the watermark drawn at the page's top left.
  // |width| and |height| receive the decoded picture's size.
  bool WriteJpg2Pdf(const std::string& picture,
                    int* width,
                    int* height,
                    const std::string& watermark);
  bool EndPdf();
  bool stopped() const { return stopped_; }
  // Removes the temporary file StartPdf created (a failed job leaves nothing behind).
  void RemoveCreatedFile();

 private:
  int width_;
  int height_;
  std::string path_;
  std::string temporary_;
  // Holds the temporary file's lock until it has its name or is removed.
  int lock_fd_ = -1;
  bool created_ = false;
  const std::atomic<bool>* stop_ = nullptr;
  bool stopped_ = false;
  std::unique_ptr<platform::pdf::PdfDocument> document_;
};

// The folder picker: a folder dialog on the GUI thread, replaceable by tests.
// true with the chosen folder; false when cancelled.
using FolderPicker = std::function<bool(std::string* folder)>;
// |stop| cancels a dialog not yet shown; CancelFolderPicker closes a shown one.
bool PickFolder(std::string* folder, const std::atomic<bool>* stop);
// The dialog itself, run on the process's GUI thread.
bool PickFolderWithDialog(std::string* folder, const std::atomic<bool>* stop);
void SetFolderPickerForTesting(FolderPicker picker);
// Closes a shown dialog as cancelled (the engine's stop).
void CancelFolderPicker();
// {"path": "<folder>/"} of a chosen folder, or empty when cancelled.
std::string SelectFolder(std::string* folder, const std::atomic<bool>* stop);

}  // namespace fennick

#endif  // PLUGINS_FENNICK_WRITE_PDF_H_
