// What the two text formats share: reading a file line by line in bounded
// chunks, hex digits both ways, and a buffered text output.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_error.h"
#include "formats/load_file.h"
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
  std::string_view first_line_end() const { return first_line_end_; }

 private:
  bool Refill();

  ImageFile& file_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t line_number_ = 0;
  std::string_view first_line_end_;
};

// A line of nothing but blanks, which both formats pass over.
inline bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The value of a hex digit, or -1.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes a record's pairs of hex digits into `out`, and adds up the bytes
// (modulo 256) for the checksum. False for a non-hex digit, an odd count or
// more bytes than `out` holds: DescribeBadRecord says which.
bool DecodeHex(std::string_view digits, std::span<std::uint8_t> out, std::size_t& count,
               std::uint8_t& sum);
std::string DescribeBadRecord(std::string_view digits, std::size_t room);

// The DOS end-of-file character that old tools leave after the last line.
inline constexpr char kControlZ = '\x1A';

// The reading both text formats share: the store reserved for the file's
// size, blank lines passed over, every other line handed to
// `on_record(line, number)`, which returns true for the end record; a
// line after the end record (a lone Ctrl-Z apart) and a file without lines
// refused alike; one without an end record (`end_record` names it) refused
// unless `end_optional`; the first line's end kept. Returns whether the
// end record was there.
template <typename OnRecord>
bool ReadRecordLines(ImageFile& file, char lead, std::string_view end_record, bool end_optional,
                     LoadFile& result, OnRecord on_record) {
  // Each data byte takes at least two characters: the store never needs
  // more, and what is reserved but never written costs no memory.
  result.data.Reserve(file.Size() / 2);
  LineReader lines(file);
  bool ended = false;
  std::string_view line;
  while (lines.Next(line)) {
    const std::uint64_t number = lines.line_number();
    if ((line.empty() || line[0] != lead) && IsBlank(line)) continue;
    if (ended) {
      if (line.find_first_not_of(kControlZ) == std::string_view::npos) continue;
      LineError(number, "data after the end record");
    }
    ended = on_record(line, number);
  }
  if (lines.line_number() == 0) throw FormatError("an empty file");
  if (!ended && !end_optional) {
    LineError(lines.line_number(),
              Join({"no end record (the file ends without ", end_record, ")"}));
  }
  result.line_end = std::string(lines.first_line_end());
  return ended;
}

// Text for `sink`, gathered into large pieces. A record is written
// straight into the buffer: Room() gives space for the longest record,
// Advance() takes what was written.

// Every byte's two upper-case hex digits.
inline constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kDigits[b >> 4], kDigits[b & 15]};
  return pairs;
}();

class TextOutput {
 public:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;
  static constexpr std::size_t kRecordRoom = 600;

  explicit TextOutput(Sink sink);
  char* Room() {
    if (buffer_.size() - used_ < kRecordRoom) Flush();
    return buffer_.data() + used_;
  }
  void Advance(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  void Flush();

  // Two upper-case hex digits.
  static char* PutHexByte(char* at, std::uint8_t byte) {
    std::memcpy(at, kHexPairs[byte].data(), 2);
    return at + 2;
  }
  // The bytes' digits; adds the bytes to `sum`.
  static char* PutHexBytes(char* at, std::span<const std::uint8_t> bytes, unsigned& sum);
  static char* Put(char* at, std::string_view text) {
    for (const char c : text) *at++ = c;
    return at;
  }

 private:
  Sink sink_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace binsign::formats
