#include "formats/text_records.h"

#include <algorithm>
#include <cstring>

#include "formats/format_error.h"

namespace binsign::formats {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kOutputChunk = 1 << 20;
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

LineReader::LineReader(ImageFile& file) : file_(file), size_(file.Size()), buffer_(kChunk) {}

bool LineReader::Refill() {
  if (read_ >= size_) return false;
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, size_ - read_));
  const std::size_t got =
      file_.ReadAt(read_, std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()) + end_, want));
  read_ += got;
  end_ += got;
  if (got < want) size_ = read_;  // the file shrank: what is there is all
  return got > 0;
}

bool LineReader::Next(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (newline != nullptr) {
      std::size_t length = static_cast<std::size_t>(newline - start);
      const bool crlf = length > 0 && start[length - 1] == '\r';
      if (crlf) --length;
      ++line_number_;
      if (line_number_ == 1) first_line_end_ = crlf ? "\r\n" : "\n";
      if (length > kLongestLine) LineError(line_number_, "line too long for a record");
      line = std::string_view(start, length);
      begin_ += static_cast<std::size_t>(newline - start) + 1;
      return true;
    }
    if (end_ - begin_ > kLongestLine + 1) LineError(line_number_ + 1, "line too long for a record");
    if (!Refill()) {
      if (begin_ == end_) return false;
      // The last line, without a line end.
      std::size_t length = end_ - begin_;
      if (start[length - 1] == '\r') --length;
      ++line_number_;
      if (line_number_ == 1) first_line_end_ = "\n";
      line = std::string_view(start, length);
      begin_ = end_;
      return true;
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeHex(std::string_view digits, std::span<std::uint8_t> out, std::size_t& count) {
  for (const char c : digits) {
    if (HexDigit(c) < 0) {
      const bool printable = c > 0x20 && c < 0x7F;
      return printable ? "'" + std::string(1, c) + "' is not a hex digit"
                       : "a character that is not a hex digit";
    }
  }
  if (digits.size() % 2 != 0) return "odd number of hex digits";
  count = digits.size() / 2;
  if (count > out.size()) return "record too long";
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(HexDigit(digits[2 * i]) << 4 | HexDigit(digits[2 * i + 1]));
  }
  return {};
}

void TextOutput::Put(std::string_view text) {
  pending_.append(text);
  if (pending_.size() >= kOutputChunk) Flush();
}

void TextOutput::PutHexByte(std::uint8_t byte) {
  const char pair[2] = {kHexDigits[byte >> 4], kHexDigits[byte & 15]};
  pending_.append(pair, 2);
}

void TextOutput::Flush() {
  if (pending_.empty()) return;
  sink_(std::span(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size()));
  pending_.clear();
}

}  // namespace binsign::formats
