#include "decoder/file_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace quorvex {
namespace {

// The window the calling thread is reading, as the bus error handler sees it.
struct GuardedPages {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;            // whole pages
  volatile std::uintptr_t lost = 0;  // the first page lost, `end` while none is
};

// A bus error is delivered to the thread that faulted, so each thread names
// its own window. Initial-exec storage: the handler must not be the first to
// touch it, which could allocate.
thread_local GuardedPages* tGuarded __attribute__((tls_model("initial-exec"))) = nullptr;

struct sigaction gPreviousAction {};
std::uintptr_t gPageSize = 4096;

void OnBusError(int signal, siginfo_t* info, void* context) {
  GuardedPages* const window = tGuarded;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (window != nullptr && info->si_code > 0 && address >= window->begin && address < window->end) {
    // Zeros in place of the lost page and all after it in the window; the
    // faulting read is repeated on return and finds them.
    const std::uintptr_t page = address & ~(gPageSize - 1);
    if (::mmap(reinterpret_cast<void*>(page), window->end - page, PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      if (page < window->lost) window->lost = page;
      return;
    }
  }
  // Not a window's: as the process would have handled it before.
  if ((gPreviousAction.sa_flags & SA_SIGINFO) != 0) {
    gPreviousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (gPreviousAction.sa_handler != SIG_DFL && gPreviousAction.sa_handler != SIG_IGN) {
    gPreviousAction.sa_handler(signal);
    return;
  }
  // The default action: a fault repeats on return and stops the program; a
  // signal sent by another program is sent again to reach the default.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  ::sigaction(SIGBUS, &defaultAction, nullptr);
  if (info->si_code <= 0) ::raise(SIGBUS);
}

bool InstallHandler() {
  gPageSize = FileWindow::PageSize();
  struct sigaction action {};
  action.sa_sigaction = &OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, &gPreviousAction) == 0;
}

}  // namespace

std::size_t FileWindow::PageSize() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

bool FileWindow::map(int fd, std::uint64_t offset, std::size_t size) {
  unmap();
  // Here the library installs a signal handler itself, where otherwise the
  // programs do: it is part of reading a mapped file safely, not a choice of
  // what a signal means. Every user that maps a window (the tools, the
  // window, the tests, the benchmarks) is then safe from a log cut short
  // under it, with no set-up step whose omission would end the program only
  // on such a log. Outside a window being read the handler hands every bus
  // error on to the action the process had, so it changes nothing else.
  static const bool handled = InstallHandler();
  if (!handled) {
    errno = ENOTSUP;
    return false;
  }
  if (size == 0) return true;
  const std::size_t page = PageSize();
  const std::size_t mappedSize = (size + page - 1) / page * page;
  // Populated at once: the pages of a log in the page cache are then mapped
  // in one call rather than one fault at a time.
  void* data = ::mmap(nullptr, mappedSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd,
                      static_cast<off_t>(offset));
  if (data == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(data);
  size_ = size;
  mappedSize_ = mappedSize;
  return true;
}

void FileWindow::unmap() {
  if (data_ != nullptr) ::munmap(data_, mappedSize_);
  data_ = nullptr;
  size_ = 0;
  mappedSize_ = 0;
}

namespace {
thread_local GuardedPages tPages __attribute__((tls_model("initial-exec")));
}  // namespace

void FileWindow::enter() {
  GuardedPages& pages = tPages;
  pages.begin = reinterpret_cast<std::uintptr_t>(data_);
  pages.end = pages.begin + mappedSize_;
  pages.lost = pages.end;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tGuarded = &pages;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

std::size_t FileWindow::leave() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tGuarded = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::uintptr_t lost = tPages.lost;
  const std::uintptr_t begin = tPages.begin;
  return lost >= begin + size_ ? size_ : static_cast<std::size_t>(lost - begin);
}

}  // namespace quorvex
