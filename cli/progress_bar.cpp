#include "cli/progress_bar.h"

#include <unistd.h>

namespace quorvex::cli {
namespace {

constexpr std::uint64_t kLargeInput = 64ull << 20;  // bytes
constexpr int kBarWidth = 40;                       // characters

}  // namespace

bool WantProgressBar(std::uint64_t totalBytes) {
  return totalBytes >= kLargeInput && ::isatty(STDERR_FILENO) == 1;
}

ProgressBar::ProgressBar(std::FILE* terminal, std::uint64_t totalBytes, bool enabled)
    : terminal_(terminal), totalBytes_(totalBytes), enabled_(enabled && totalBytes > 0) {}

ProgressBar::~ProgressBar() {
  clear();
}

void ProgressBar::update(std::uint64_t bytesDone) {
  if (!enabled_) return;
  const int percent =
      static_cast<int>(bytesDone >= totalBytes_ ? 100 : bytesDone * 100 / totalBytes_);
  if (percent == shownPercent_) return;
  shownPercent_ = percent;
  char bar[kBarWidth + 1];
  const int filled = percent * kBarWidth / 100;
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(terminal_, "\r[%s] %3d%%  %.1f / %.1f MB", bar, percent, bytesDone / 1e6,
               totalBytes_ / 1e6);
  std::fflush(terminal_);
}

void ProgressBar::clear() {
  if (!enabled_ || shownPercent_ < 0) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  shownPercent_ = -1;
}

}  // namespace quorvex::cli
