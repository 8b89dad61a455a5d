#pragma once

#include <cstdint>
#include <cstdio>

namespace quorvex::cli {

// A one-line progress bar on a terminal, redrawn only when its percentage
// changes; silent when disabled.
class ProgressBar {
 public:
  ProgressBar(std::FILE* terminal, std::uint64_t totalBytes, bool enabled);
  ~ProgressBar();

  void update(std::uint64_t bytesDone);
  void clear();

 private:
  std::FILE* terminal_;
  std::uint64_t totalBytes_;
  bool enabled_;
  int shownPercent_ = -1;
};

// Whether a bar is worth showing: stderr is a terminal and the input large.
bool WantProgressBar(std::uint64_t totalBytes);

}  // namespace quorvex::cli
