#include "plugins/fennick/write_pdf.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/base/jpeg_codec.h"
#include "platform/base/whole_file.h"
#include "platform/pdf/pdf_document.h"
#include "plugins/fennick/tool.h"

namespace fennick {
namespace {

constexpr off_t kMaxPictureFileBytes = off_t{256} * 1024 * 1024;
// Names taken by other files between the choice of a name and the end of the document: more
// than a few in one job means something keeps making them, and the job fails instead.
constexpr int kMaxRenameAttempts = 8;
// libharu hands the saved document over in pieces of a few bytes to 4 KiB; they are gathered
// into writes of this size, few enough system calls for a document of hundreds of megabytes.
constexpr size_t kSaveWriteBytes = 256 * 1024;

std::mutex g_picker_mutex;
FolderPicker g_picker;

void ListFilesBelow(const std::string& filter,
                    const std::string& folder,
                    const std::string& relative,
                    std::vector<ListedFile>* list) {
  DIR* listing = opendir(folder.c_str());
  if (!listing)
    return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(listing);
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    const std::string child = relative.empty() ? name : relative + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
      continue;
    if (S_ISDIR(info.st_mode)) {
      ListFilesBelow(filter, path, child, list);
    } else if (S_ISREG(info.st_mode) &&
               (filter.empty() || child.find(filter) != std::string::npos)) {
      list->push_back(ListedFile{path, child});
    }
  }
}

int ReadNumber(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      break;
    value = value * 10 + (c - '0');
    if (value > 1000000000)
      return 0;
  }
  return static_cast<int>(value);
}

// The saved document on its way into the hidden file: the stop is looked at before every piece
// libharu hands over, so a stop during the save of a large document ends it at the next piece.
class StoppableFileSink {
 public:
  StoppableFileSink(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop) {
    buffer_.reserve(kSaveWriteBytes);
  }

  bool Put(const unsigned char* data, size_t size) {
    if (stop_ && stop_->load()) {
      stopped_ = true;
      return false;
    }
    if (buffer_.size() + size > kSaveWriteBytes && !Flush())
      return false;
    if (size >= kSaveWriteBytes)
      return platform::base::WriteAll(fd_, data, size);
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
  }

  bool Flush() {
    const bool written = platform::base::WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }

  bool stopped() const { return stopped_; }

 private:
  int fd_;
  const std::atomic<bool>* stop_;
  bool stopped_ = false;
  std::vector<unsigned char> buffer_;
};

}  // namespace

void ListFiles(const std::string& filter,
               const std::string& folder,
               std::vector<ListedFile>* list) {
  ListFilesBelow(filter, folder, "", list);
}

int GetPageNumber(const std::string& relative) {
  const size_t plus = relative.find('+');
  if (plus == std::string::npos)
    return 0;
  return ReadNumber(relative.substr(0, plus));
}

bool ParseImageSize(const std::string& relative, int* width, int* height) {
  *width = 0;
  *height = 0;
  const size_t open = relative.find('(');
  if (open == std::string::npos)
    return false;
  const size_t cross = relative.find('x', open);
  if (cross == std::string::npos)
    return false;
  const size_t close = relative.find(')', cross);
  if (close == std::string::npos)
    return false;
  *width = ReadNumber(relative.substr(open + 1, cross - open - 1));
  *height = ReadNumber(relative.substr(cross + 1, close - cross - 1));
  return true;
}

std::vector<ListedFile> SelectPages(std::vector<ListedFile> list) {
  std::stable_sort(list.begin(), list.end(), [](const ListedFile& a, const ListedFile& b) {
    return GetPageNumber(a.relative) < GetPageNumber(b.relative);
  });
  std::vector<ListedFile> pages;
  int last_number = -1;
  int kept_width = 0;
  int kept_height = 0;
  for (const ListedFile& file : list) {
    const int number = GetPageNumber(file.relative);
    int width = 0;
    int height = 0;
    ParseImageSize(file.relative, &width, &height);
    if (pages.empty() || number != last_number) {
      pages.push_back(file);
      last_number = number;
      kept_width = width;
      kept_height = height;
    } else if (width > kept_width && height > kept_height) {
      pages.back() = file;
      kept_width = width;
      kept_height = height;
    }
  }
  return pages;
}

namespace {

// Row |y| of the bilinear resize into |target| (target_width * 3 bytes).
void ResizeRow(const uint8_t* rgb,
               int source_width,
               int source_height,
               int target_width,
               int target_height,
               int y,
               uint8_t* target_row) {
  const uint64_t W = static_cast<uint64_t>(target_width - 1);
  const uint64_t H = static_cast<uint64_t>(target_height - 1);
  const uint64_t area = W * H;
  auto pixel = [&](uint64_t x, uint64_t row) {
    return rgb + (row * static_cast<uint64_t>(source_width) + x) * 3;
  };
  const uint64_t row_position = static_cast<uint64_t>(y) * (source_height - 1);
  const uint64_t j = row_position / H;
  const uint64_t s = row_position % H;
  const uint64_t j1 = s == 0 ? j : j + 1;
  for (int x = 0; x < target_width; ++x) {
    const uint64_t column_position = static_cast<uint64_t>(x) * (source_width - 1);
    const uint64_t i = column_position / W;
    const uint64_t r = column_position % W;
    const uint64_t i1 = r == 0 ? i : i + 1;
    const uint8_t* A = pixel(i, j);
    const uint8_t* B = pixel(i1, j);
    const uint8_t* C = pixel(i, j1);
    const uint8_t* D = pixel(i1, j1);
    uint8_t* target = target_row + static_cast<size_t>(x) * 3;
    for (int channel = 0; channel < 3; ++channel) {
      const uint64_t value = (W - r) * (H - s) * A[channel] + r * (H - s) * B[channel] +
                             (W - r) * s * C[channel] + r * s * D[channel] + area / 2;
      target[channel] = static_cast<uint8_t>(value / area);
    }
  }
}

}  // namespace

std::vector<uint8_t> ResizeBilinear(const uint8_t* rgb,
                                    int source_width,
                                    int source_height,
                                    int target_width,
                                    int target_height) {
  std::vector<uint8_t> out(static_cast<size_t>(target_width) * target_height * 3);
  for (int y = 0; y < target_height; ++y) {
    ResizeRow(rgb, source_width, source_height, target_width, target_height, y,
              &out[static_cast<size_t>(y) * target_width * 3]);
  }
  return out;
}

WritePdf::WritePdf(int width, int height, const std::atomic<bool>* stop)
    : width_(width), height_(height), stop_(stop) {}

WritePdf::~WritePdf() {
  RemoveCreatedFile();
}

bool WritePdf::StartPdf(const std::string& path) {
  // The document is written under a temporary name beside |path| (cut to fit whatever the
  // length of |path|'s name) and takes |path| only when whole: a job stopped or failed leaves
  // nothing at the page's path, and what a killed one left goes with the next export into the
  // folder. The file is locked from here to its rename, so that an export of another process
  // never takes it for a killed one's.
  std::string temporary;
  const int lock = platform::base::MakeLockedTemporaryFile(path, &temporary);
  if (lock < 0)
    return false;
  path_ = path;
  temporary_ = temporary;
  lock_fd_ = lock;
  created_ = true;
  document_ = std::make_unique<platform::pdf::PdfDocument>();
  return document_->Start();
}

void WritePdf::RemoveCreatedFile() {
  if (created_)
    unlink(temporary_.c_str());
  created_ = false;
  if (lock_fd_ >= 0)
    close(lock_fd_);
  lock_fd_ = -1;
}

bool WritePdf::WriteJpg2Pdf(const std::string& picture,
                            int* width,
                            int* height,
                            const std::string& watermark) {
  if (!document_ || !document_->AddPage(width_, height_))
    return false;
  std::string bytes;
  std::vector<uint8_t> rgb;
  int source_width = 0;
  int source_height = 0;
  // Decoded as RGB whatever the picture's own form: grey pictures convert,
  // pictures libjpeg cannot give as RGB (CMYK) fail, and a damaged one fails
  // its page instead of ending the process.
  // A picture file larger than any picture the decoder takes is not read into memory.
  struct stat info {};
  int decoded = platform::base::kJpegBadArguments;
  if (stat(picture.c_str(), &info) == 0 && info.st_size <= kMaxPictureFileBytes &&
      platform::base::ReadWholeFile(picture, &bytes))
    decoded = platform::base::DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size(), &rgb, &source_width, &source_height,
                                         nullptr, stop_);
  if (decoded == platform::base::kJpegStopped) {
    stopped_ = true;
    return false;
  }
  if (decoded != platform::base::kJpegOk || source_width < 1 || source_height < 1) {
    Tool::GetInstance().Log(3, "[WritePdf::WriteJpg2Pdf]Change JPG Error");
    return false;
  }
  bytes.clear();
  *width = source_width;
  *height = source_height;
  // The page is resized and encoded row by row, straight into memory: a page-sized raster
  // (600 MB for the largest page) is never held, and no file is made beside the user's
  // pictures.
  std::vector<uint8_t> jpeg;
  const uint8_t* pixels = rgb.data();
  const int result = platform::base::EncodeJpegRows(
      width_, height_, 100,
      [&](int y, uint8_t* row) {
        ResizeRow(pixels, source_width, source_height, width_, height_, y, row);
      },
      &jpeg, nullptr, stop_);
  rgb.clear();
  rgb.shrink_to_fit();
  if (result == platform::base::kJpegStopped) {
    stopped_ = true;
    return false;
  }
  if (result != platform::base::kJpegOk) {
    Tool::GetInstance().Log(3, "[WritePdf::WriteJpg2Pdf]Change JPG Error");
    return false;
  }
  bool drawn = document_->DrawJpeg(jpeg, 0, 0);
  jpeg.clear();
  jpeg.shrink_to_fit();
  if (drawn && !watermark.empty()) {
    double mark_width = 0;
    double mark_height = 0;
    if (platform::pdf::PdfDocument::ImageSize(watermark, &mark_width, &mark_height))
      drawn = document_->DrawImage(watermark, 0, height_ - mark_height);
  }
  return drawn;
}

bool WritePdf::EndPdf() {
  if (!document_ || !created_)
    return false;
  if (stop_ && stop_->load()) {
    stopped_ = true;
    return false;
  }
  const int fd = open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  StoppableFileSink sink(fd, stop_);
  bool saved = document_->End([&sink](const unsigned char* data, size_t size) {
    return sink.Put(data, size);
  }) && sink.Flush();
  stopped_ = sink.stopped();
  // The bytes are on the disk before the name points at them.
  saved = saved && fsync(fd) == 0;
  saved = close(fd) == 0 && saved;
  if (!saved)
    return false;
  // A file that took the name meanwhile is never replaced: the document takes the next free
  // name.
  std::string target = Tool::MakeUniqueName(path_);
  for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
    const int error = platform::base::MoveWithoutReplacing(temporary_, target);
    if (error == 0) {
      created_ = false;
      RemoveCreatedFile();  // lets the lock go
      return true;
    }
    if (error != EEXIST)
      return false;
    target = Tool::MakeUniqueName(target);
  }
  return false;
}

bool PickFolder(std::string* folder, const std::atomic<bool>* stop) {
  FolderPicker picker;
  {
    std::lock_guard<std::mutex> lock(g_picker_mutex);
    picker = g_picker;
  }
  if (picker)
    return picker(folder);
  return PickFolderWithDialog(folder, stop);
}

void SetFolderPickerForTesting(FolderPicker picker) {
  std::lock_guard<std::mutex> lock(g_picker_mutex);
  g_picker = std::move(picker);
}

std::string SelectFolder(std::string* folder, const std::atomic<bool>* stop) {
  std::string chosen;
  if (!PickFolder(&chosen, stop) || chosen.empty())
    return "";
  *folder = chosen;
  std::string shown = Tool::ReplaceAll(chosen, "\\", "/");
  if (shown.empty() || shown.back() != '/')
    shown += "/";
  return "{\"path\": " + Tool::JsonString(shown) + "}";
}

}  // namespace fennick
