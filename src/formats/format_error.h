// A file that a reader refuses: the message names the line (or the ELF
// header field) and what is wrong with it; the caller adds the file's name.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace binsign::formats {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void LineError(std::uint64_t line, const std::string& what) {
  throw FormatError("line " + std::to_string(line) + ": " + what);
}

}  // namespace binsign::formats
