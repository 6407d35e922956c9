// Update packages for the updater's tests, built the way the update service
// ships them: a full package (every file, package_info_v3.json) or a patch
// package against an installed version (package_info.json; changed files as
// Debian bsdiff patches, new files whole, unchanged ones listed only).
#ifndef PC_UPDATE_EXE_TESTS_PACKAGE_BUILDER_H_
#define PC_UPDATE_EXE_TESTS_PACKAGE_BUILDER_H_

#include <cstdint>
#include <map>
#include <string>

namespace prandel_test {

// A version's files: relative name to bytes.
using VersionTree = std::map<std::string, std::string>;

// Every file of |tree|, tagged "add". With |wrong_md5_item| that item's
// recorded MD5 is not its bytes'.
std::string BuildFullPackage(const VersionTree& tree, const std::string& wrong_md5_item = "");

// From |old_tree| (the installed version; "launcher" stands for the install
// root's launcher, "zarnclient" for the client) to |new_tree|. Patches are
// made with /usr/bin/bsdiff in |work_folder|; the client, "Prandel" and the
// launcher always get one, as the updater merges them by name. Empty when
// bsdiff fails. With |wrong_md5_item| that item's recorded new MD5 is not
// the bytes it merges to.
std::string BuildPatchPackage(const VersionTree& old_tree,
                              const VersionTree& new_tree,
                              const std::string& work_folder,
                              const std::string& wrong_md5_item = "");

// The megabytes |zip_bytes| unpack to, rounded up: what a record declares.
int64_t UnzippedMegabytes(const std::string& zip_bytes);

// The update.json "package" member of one package at |url|, declaring the
// megabytes it unpacks to.
std::string PackageRecord(const std::string& url, const std::string& zip_bytes);

// The whole files of a folder (recursively), as a tree.
VersionTree ReadTree(const std::string& folder);

}  // namespace prandel_test

#endif  // PC_UPDATE_EXE_TESTS_PACKAGE_BUILDER_H_
