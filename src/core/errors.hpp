#pragma once
// The failure kinds of the whole program. Messages meant for the user are the exact Chinese texts.
#include <stdexcept>
#include <string>

namespace kivo::core {

// Bad input from the page, a file or the model: answered 400 with the message.
class InvalidInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input/output failure with the operating system's message: answered 400.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure that ends a run; the special kinds below are told apart by the frame and the tool runtime.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ModelError : public RunError {
 public:
  using RunError::RunError;
};

class AccountError : public RunError {
 public:
  AccountError(const std::string& message, int status_code = 0, bool transient = false)
      : RunError(message), status_code_(status_code), transient_(transient) {}
  int status_code() const { return status_code_; }
  bool transient() const { return transient_; }

 private:
  int status_code_;
  bool transient_;
};

class UpdateError : public RunError {
 public:
  using RunError::RunError;
};
class ToolError : public RunError {
 public:
  using RunError::RunError;
};
class SecretStoreError : public RunError {
 public:
  using RunError::RunError;
};
class MailError : public RunError {
 public:
  using RunError::RunError;
};
class ComputerError : public RunError {
 public:
  using RunError::RunError;
};

}  // namespace kivo::core
