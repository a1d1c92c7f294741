// What the two text formats share: reading a file line by line in bounded
// chunks, hex digits both ways, and a buffered text output.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signer/image_file.h"

namespace binsign::formats {

// No record of either format is longer; a longer line is refused before it
// is held, so a file without line ends costs no memory.
inline constexpr std::size_t kLongestLine = 1024;

// The lines of a file, without their line ends, read a chunk at a time.
class LineReader {
 public:
  explicit LineReader(ImageFile& file);
  // False at the end of the file. Raises FormatError for an over-long line.
  bool Next(std::string_view& line);
  std::uint64_t line_number() const { return line_number_; }
  // "\r\n" or "\n": how the first line ended ("\n" if it did not).
  const std::string& first_line_end() const { return first_line_end_; }

 private:
  bool Refill();

  ImageFile& file_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t line_number_ = 0;
  std::string first_line_end_;
};

// The value of a hex digit, or -1.
int HexDigit(char c);

// Decodes a record's pairs of hex digits into `out`; returns what is wrong
// (a non-hex digit, an odd count, more bytes than `out` holds), or nothing.
std::string DecodeHex(std::string_view digits, std::span<std::uint8_t> out, std::size_t& count);

// Hands text to `write` in large pieces.
class TextOutput {
 public:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;
  explicit TextOutput(Sink sink) : sink_(std::move(sink)) {}
  ~TextOutput() = default;
  void Put(std::string_view text);
  void PutHexByte(std::uint8_t byte);
  void Flush();

 private:
  Sink sink_;
  std::string pending_;
};

}  // namespace binsign::formats
