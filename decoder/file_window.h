#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex {

// A part of a regular file mapped for reading, so that its bytes are read in
// place rather than copied into a buffer by the kernel.
//
// A mapped file can lose pages while they are read: another program cuts the
// file short, or the disk fails to deliver them. Reading such a page would
// stop the program with SIGBUS; inside read() the lost pages read as zeros
// instead, from the first lost page to the window's end, and read() says
// where the loss began. To do this the first window mapped installs a bus
// error handler for the process; faults outside a window being read go on
// to the handler the process had before (by default, the signal stops the
// program as it always would).
class FileWindow {
 public:
  FileWindow() = default;
  ~FileWindow() { unmap(); }
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // Maps `size` bytes of `fd` from `offset`, a multiple of PageSize(), in
  // place of any window mapped before. False, with errno set, when the file
  // cannot be mapped.
  bool map(int fd, std::uint64_t offset, std::size_t size);
  void unmap();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  // Calls use(bytes()) and returns how many of the window's first bytes were
  // there throughout: size() when nothing was lost, else the offset of the
  // first page lost while `use` ran (its bytes and all after it read as
  // zeros). Only the calling thread's reads of the window are guarded.
  template <typename Use>
  std::size_t read(Use&& use) {
    enter();
    use(bytes());
    return leave();
  }

  static std::size_t PageSize();

 private:
  void enter();
  std::size_t leave();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mappedSize_ = 0;  // whole pages
};

}  // namespace quorvex
