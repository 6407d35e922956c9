// The file that keeps the last position of the playing file for a crash
// recovery. Every write replaces the whole number, so that a kill at any
// moment leaves either the old or the new number, never digits of a longer
// earlier one.
#ifndef PLUGINS_ORVATH_POSITION_FILE_H_
#define PLUGINS_ORVATH_POSITION_FILE_H_

#include <mutex>
#include <string>

class PositionFile {
 public:
  PositionFile() = default;
  ~PositionFile();
  PositionFile(const PositionFile&) = delete;
  PositionFile& operator=(const PositionFile&) = delete;

  // Opens (and empties) the file unless it is open. false when it cannot.
  bool Open(const std::string& path);
  bool is_open();
  // Writes |value| with "%f".
  void Write(double value);
  void Flush();
  void CloseAndDelete();

  // The number a file holds: when it is longer than 4 bytes, its first 127
  // bytes as a decimal number; otherwise (or when missing) -1.
  static double Read(const std::string& path);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
};

#endif  // PLUGINS_ORVATH_POSITION_FILE_H_
