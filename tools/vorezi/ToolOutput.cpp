#include "tools/vorezi/ToolOutput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorezi::tool {

TDescriptorBuffer::TDescriptorBuffer(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

TDescriptorBuffer::~TDescriptorBuffer() { Drain(); }

bool TDescriptorBuffer::Drain() {
  const char* next = pbase();
  const char* const end = pptr();
  while (error_ == 0 && next < end) {
    const ssize_t wrote = ::write(fd_, next, static_cast<std::size_t>(end - next));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) error_ = errno;
    if (wrote > 0) next += wrote;
  }
  // What could not be written is dropped: after a failure nothing more is
  // tried, so a full disk is reported once and the run ends with it.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

TDescriptorBuffer::int_type TDescriptorBuffer::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

int TDescriptorBuffer::sync() { return Drain() ? 0 : -1; }

void TProgressLine::Show(const std::string& label, int percent) {
  std::string text = label + " " + std::to_string(percent) + "%";
  // A shorter text than the one it replaces would leave that one's end.
  const std::size_t shown = text.size();
  if (shown < width_) text.append(width_ - shown, ' ');
  out_ << "\r" << text;
  width_ = std::max<std::size_t>(shown, 1);
  if (percent >= 100) End();
  out_.flush();
}

void TProgressLine::End() {
  if (width_ == 0) return;
  out_ << "\n" << std::flush;
  width_ = 0;
}

std::string OutputFailure(std::ostream& out) {
  out.flush();
  const auto* buffer = dynamic_cast<const TDescriptorBuffer*>(out.rdbuf());
  if (buffer != nullptr && buffer->Error() != 0) return std::strerror(buffer->Error());
  return out ? std::string() : std::string("the output stream failed");
}

}  // namespace vorezi::tool
