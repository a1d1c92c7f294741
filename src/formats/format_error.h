// A file that a reader refuses: the message names the line (or the ELF
// header field) and what is wrong with it; the caller adds the file's name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace binsign::formats {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Two records (or segments) that give one address different bytes.
class OverlapError : public FormatError {
 public:
  OverlapError(const std::string& what, std::uint64_t address)
      : FormatError(what), address_(address) {}
  std::uint64_t address() const { return address_; }

 private:
  std::uint64_t address_;
};

// Pieces of a message joined (appending, rather than adding to a literal,
// keeps GCC 12's -Wrestrict quiet at -O3).
inline std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

[[noreturn]] inline void LineError(std::uint64_t line, std::string_view what) {
  throw FormatError(Join({"line ", std::to_string(line), ": ", what}));
}

}  // namespace binsign::formats
