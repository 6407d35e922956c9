/*
 * Builds update packages in memory from version trees, which map relative file names to bytes, and
 * the JSON record that announces a package. Both builders walk a tree, add one item with MD5 sums
 * per file, and put the finished item list in as the zip's first entry. The patch builder also
 * runs bsdiff over files in a work folder. ReadTree goes the other way, turning a folder on disk
 * into a tree with the same kind of keys.
 */
#include "pc_update_exe/tests/package_builder.h"

#include <json/json.h>
#include <minizip/unzip.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/base/md5.h"
#include "platform/os/process_spawn.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/zip_builder.h"

namespace prandel_test {

namespace fs = std::filesystem;

namespace {

Json::Value Item(const std::string& name,
                 const std::string& tag,
                 const std::string& old_md5,
                 const std::string& new_md5,
                 const std::string& patch_md5) {
  Json::Value item(Json::objectValue);
  item["name"] = name;
  item["tag"] = tag;
  item["old_md5"] = old_md5;
  item["new_md5"] = new_md5;
  item["patch_md5"] = patch_md5;
  return item;
}

std::string Text(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  return Json::writeString(writer, value);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The temporary stream closes at the end of its statement, so the bytes are written out before
// bsdiff or minizip opens the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

std::string BuildFullPackage(const VersionTree& tree, const std::string& wrong_md5_item) {
  Json::Value group(Json::arrayValue);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& file : tree) {
    std::string md5 = platform::base::Md5Hex(file.second);
    // Hashing one extra byte gives a well-formed sum that cannot match the packed bytes; the file
    // itself stays intact.
    if (file.first == wrong_md5_item)
      md5 = platform::base::Md5Hex(file.second + "?");
    group.append(Item(file.first, "add", "", md5, ""));
    entries.emplace_back(file.first, file.second);
  }
  Json::Value info(Json::objectValue);
  info["file_group"] = group;
  entries.insert(entries.begin(), {"package_info_v3.json", Text(info)});
  return zarn_testing::ZipBytes(entries);
}

// Returns an empty string when bsdiff fails or runs out of time. A file found only in old_tree
// gets no item, so the package says nothing of its removal.
std::string BuildPatchPackage(const VersionTree& old_tree,
                              const VersionTree& new_tree,
                              const std::string& work_folder,
                              const std::string& wrong_md5_item) {
  Json::Value group(Json::arrayValue);
  std::vector<std::pair<std::string, std::string>> entries;
  int patch_number = 0;
  for (const auto& file : new_tree) {
    // The sum is of the whole new file even when the zip carries only a patch; patch_md5 covers
    // the patch bytes.
    const std::string new_md5 =
        platform::base::Md5Hex(file.first == wrong_md5_item ? file.second + "?" : file.second);
    auto old = old_tree.find(file.first);
    if (old == old_tree.end()) {
      group.append(Item(file.first, "add", "", new_md5, ""));
      entries.emplace_back(file.first, file.second);
      continue;
    }
    const std::string old_md5 = platform::base::Md5Hex(old->second);
    // The client, the updater and the launcher are always merged, by name.
    const bool merged_by_name =
        file.first == "zarnclient" || file.first == "Prandel" || file.first == "launcher";
    // An unchanged file is listed but not packed. The three named programs go on to bsdiff even
    // when equal, and so ship a patch under the tag "unmodified".
    if (old->second == file.second && !merged_by_name) {
      group.append(Item(file.first, "unmodified", old_md5, new_md5, ""));
      continue;
    }
    // Numbered, not named after the file, because names may contain slashes. The number grows only
    // for files that reach bsdiff.
    const std::string base = work_folder + "/patch" + std::to_string(patch_number++);
    WriteFile(base + ".old", old->second);
    WriteFile(base + ".new", file.second);
    platform::os::SpawnOptions options;
    options.argv = {"/usr/bin/bsdiff", base + ".old", base + ".new", base + ".patch"};
    int exit_code = -1;
    // A bound, not a pace: bsdiff of an unstripped program with debug
    // information takes tens of seconds on a busy two-core machine.
    if (zarn_testing::RunChildProcess(options, 300000, &exit_code) != 0 || exit_code != 0)
      return std::string();
    const std::string patch = ReadFile(base + ".patch");
    group.append(Item(file.first, old->second == file.second ? "unmodified" : "modified", old_md5,
                      new_md5, platform::base::Md5Hex(patch)));
    // The patch is stored under the file's own name, so the item's tag and patch_md5 tell it from
    // a whole file.
    entries.emplace_back(file.first, patch);
  }
  Json::Value info(Json::objectValue);
  info["file_group"] = group;
  entries.insert(entries.begin(), {"package_info.json", Text(info)});
  return zarn_testing::ZipBytes(entries);
}

// Goes through a temporary file because unzOpen64 takes a path. The result is at least 1, also
// when that file cannot be made or the zip cannot be opened.
int64_t UnzippedMegabytes(const std::string& zip_bytes) {
  char name[] = "/tmp/prandel_package_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0)
    return 1;
  close(fd);
  WriteFile(name, zip_bytes);
  uint64_t bytes = 0;
  unzFile zip = unzOpen64(name);
  if (zip) {
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
      unz_file_info64 info;
      if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK)
        bytes += info.uncompressed_size;
    }
    unzClose(zip);
  }
  unlink(name);
  // Whole mebibytes plus one, so the size is never understated: 5,000,000 bytes shift down to 4
  // and give 5.
  return static_cast<int64_t>(bytes >> 20) + 1;
}

// The url is inserted as it is, so it must hold no quotes or backslashes.
std::string PackageRecord(const std::string& url, const std::string& zip_bytes) {
  return R"({"download_url":")" + url + R"(","md5":")" + platform::base::Md5Hex(zip_bytes) +
         R"(","space_required":{"decompress":)" + std::to_string(UnzippedMegabytes(zip_bytes)) +
         R"(,"replace":1}})";
}

// A missing folder gives an empty tree, and an error while stepping ends the walk with the files
// read so far. Empty folders leave no trace.
VersionTree ReadTree(const std::string& folder) {
  VersionTree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // is_regular_file follows links, so symlinks need their own test to be left out.
    if (it->is_regular_file() && !it->is_symlink())
      tree[fs::relative(it->path(), folder).string()] = ReadFile(it->path().string());
  }
  return tree;
}

}  // namespace prandel_test
