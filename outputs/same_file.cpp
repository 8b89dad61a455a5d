/*
 * Tells whether an output path names the same existing regular file as an input, by comparing the
 * device and inode numbers that stat reports after following links.
 */
#include "outputs/same_file.h"

#include <sys/stat.h>

namespace quorvex {
namespace {

// False for a missing file, a device or a pipe, so these never match.
bool RegularFile(const std::string& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool SameFile(const std::string& output, const std::string& input) {
  struct stat out {};
  struct stat in {};
  return RegularFile(output, out) && RegularFile(input, in) && out.st_dev == in.st_dev &&
         out.st_ino == in.st_ino;
}

// The output is checked once; inputs are checked in order, and the first match wins.
const std::string* FindInputAmong(const std::string& output, std::span<const std::string> inputs) {
  struct stat out {};
  if (!RegularFile(output, out)) return nullptr;
  for (const std::string& input : inputs) {
    struct stat in {};
    if (RegularFile(input, in) && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return &input;
  }
  return nullptr;
}

}  // namespace quorvex
