/*
 * Makes a folder with a unique name under the system's temporary folder, writes files of bytes
 * into it, and removes it with everything in it when the object is destroyed.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace quorvex::testsupport {

TempFolder::TempFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
  // mkdtemp replaces the six X characters of the buffer in place, so path_ gets the name it
  // actually made.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload of remove_all keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::write(const std::string& name,
                              const std::vector<std::uint8_t>& bytes) const {
  const std::filesystem::path file = path_ / name;
  // The unnamed stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file.string();
}

}  // namespace quorvex::testsupport
