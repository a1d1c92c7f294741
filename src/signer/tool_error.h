// The error that no part of the tool handles: it ends the run with a report
// on standard error and exit status 217.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace binsign {

// Everything is held in fixed buffers, so that the error for exhausted
// memory can be built and reported without allocating.
class ToolError : public std::exception {
 public:
  static constexpr std::size_t kMaxReturnAddresses = 16;

  // Records the code address of the raise and the return addresses above it.
  // Texts longer than the buffers are cut.
  ToolError(std::string_view kind, std::string_view message);

  const char* what() const noexcept override { return message_.data(); }
  std::string_view kind() const { return kind_.data(); }
  std::string_view message() const { return message_.data(); }
  // Innermost first; the first entry is where the error was raised.
  std::span<const std::uintptr_t> addresses() const { return {addresses_.data(), address_count_}; }
  // The errno of the system call that failed, for an IoError; 0 otherwise.
  int error_number() const { return error_number_; }
  void set_error_number(int value) { error_number_ = value; }

 private:
  std::array<char, 32> kind_{};
  std::array<char, 256> message_{};
  std::array<std::uintptr_t, kMaxReturnAddresses + 1> addresses_{};
  std::size_t address_count_ = 0;
  int error_number_ = 0;
};

// The "EInOutError" raised for a failed system call, with the message the
// report shows for that errno.
ToolError IoError(int errno_value);
ToolError DiskFullError();
ToolError OutOfMemoryError();
// Any other exception that reached the top of the run.
ToolError OtherError(std::string_view message);

std::string IoErrorMessage(int errno_value);

}  // namespace binsign
