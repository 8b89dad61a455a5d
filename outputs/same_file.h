#pragma once

#include <span>
#include <string>

namespace quorvex {

// Whether writing `output` would replace the file `input` names: both name
// one existing regular file (same device and inode), whether through the
// same name, a symbolic link or a hard link. A device or a pipe is written
// in place and never replaced, so it never counts as the same file.
bool SameFile(const std::string& output, const std::string& input);

// The first of `inputs` that is the same file as `output`, or nullptr.
const std::string* FindInputAmong(const std::string& output, std::span<const std::string> inputs);

}  // namespace quorvex
