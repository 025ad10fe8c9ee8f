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
  // What lies behind the message, for the error's details: the file or
  // folder involved and the system's reason. The message keeps the system's
  // own text.
  const std::string& Cause() const { return cause_; }
  void SetCause(std::string cause) { cause_ = std::move(cause); }

  virtual const char* ClassName() const;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  int helpContext_;
  std::string cause_;
};

}  // namespace plat
