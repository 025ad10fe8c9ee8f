#pragma once

#include <exception>
#include <string>

namespace plat {

// Root of every exception the program raises: a message text and a help
// context, and a class name that the exception dialog shows. Each derived
// class reports its own name through ClassName().
class Exception : public std::exception {
 public:
  explicit Exception(std::string message, int helpContext = 0);
  ~Exception() override;

  const std::string& Message() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  int HelpContext() const { return helpContext_; }

  virtual const char* ClassName() const;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  int helpContext_;
};

}  // namespace plat
