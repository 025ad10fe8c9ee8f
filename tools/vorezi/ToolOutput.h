// The tool's standard output: a stream over a file descriptor that keeps the
// system's reason when a write fails (a full disk, an I/O error, a reader
// that closed its pipe while SIGPIPE is ignored), so that the tool can end
// with that reason instead of reporting success.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

namespace vorezi::tool {

class TDescriptorBuffer : public std::streambuf {
 public:
  explicit TDescriptorBuffer(int fd);
  ~TDescriptorBuffer() override;
  TDescriptorBuffer(const TDescriptorBuffer&) = delete;
  TDescriptorBuffer& operator=(const TDescriptorBuffer&) = delete;

  // The errno of the first failed write; 0 while every write succeeded.
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  bool Drain();

  int fd_;
  int error_ = 0;
  std::array<char, 65536> buffer_{};
};

// Progress of long work on a terminal: one line redrawn in place per step,
// ended when the step reaches 100% or the work ends however it ends, so that
// the cursor is left at the start of a line of its own.
class TProgressLine {
 public:
  explicit TProgressLine(std::ostream& out) : out_(out) {}
  ~TProgressLine() { End(); }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  void Show(const std::string& label, int percent);
  // Ends a line left open; nothing when none is.
  void End();

 private:
  std::ostream& out_;
  std::size_t width_ = 0;  // of the open line; 0: none is open
};

// Flushes `out` and returns why its writes failed: empty when they did not,
// the system's reason when its buffer is a TDescriptorBuffer.
std::string OutputFailure(std::ostream& out);

}  // namespace vorezi::tool
