#pragma once
// The directory a run works in.
#include <string>

namespace wirax {

enum class DirectoryChange { entered, missing, refused };

// Makes `path` the current directory; `missing` when no directory of that name exists, `refused`
// when it exists but cannot be entered (not a directory, no permission).
DirectoryChange enterDirectory(const std::string& path);

}  // namespace wirax
