// The error that no part of the tool handles: it ends the run with a report
// on standard error and exit status 217.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace binsign {

class ToolError : public std::exception {
 public:
  // Records the code address of the raise and the return addresses above it.
  ToolError(std::string kind, std::string message);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // Innermost first; the first entry is where the error was raised.
  const std::vector<std::uintptr_t>& addresses() const { return addresses_; }

 private:
  std::string kind_;
  std::string message_;
  std::vector<std::uintptr_t> addresses_;
};

// The "EInOutError" raised for a failed system call, with the message the
// report shows for that errno.
ToolError IoError(int errno_value);
ToolError DiskFullError();
ToolError OutOfMemoryError();

std::string IoErrorMessage(int errno_value);

}  // namespace binsign
