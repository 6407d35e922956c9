// The checks the voice plug-in makes on what a page hands it: the resource
// folder it reports, paths it may read or write, object keys, local file
// names and the token header line.
#ifndef PLUGINS_TINDLE_VOICE_PATHS_H_
#define PLUGINS_TINDLE_VOICE_PATHS_H_

#include <string>
#include <vector>

namespace tindle {

// The page's resource folder for a plug-in in <...>/extensions/<tn>/Tindle/<v>/:
// the module folder up to and including the separator before "<tn>/Tindle/",
// then "resource/", with the first "extensions" turned into "localpages".
// False when the module folder has no "Tindle" folder component.
bool ResourceFolder(const std::string& module_folder, std::string* folder);

// A page's |path| as the plug-in uses it: every '\\' made a '/', then resolved (symlinks
// followed, "." and ".." taken) into |*resolved|. True when that lies inside one of |roots|;
// the folders, the file and the existence test then all use |*resolved|, so what was checked
// is what is opened. False, and |*resolved| empty, otherwise.
bool ResolveInsideRoots(const std::string& path,
                        const std::vector<std::string>& roots,
                        std::string* resolved);

// A single name component: not empty, no '/' or '\', not "." or "..".
bool IsSingleFileName(const std::string& name);

// An object key: 1-1023 bytes, no control characters, no leading '/', no "."
// or ".." segment.
bool IsValidObjectKey(const std::string& key);

// One "Name: value" header line: an HTTP token as the name and a value without
// CR, LF or NUL.
bool IsValidHeaderLine(const std::string& line);

}  // namespace tindle

#endif  // PLUGINS_TINDLE_VOICE_PATHS_H_
