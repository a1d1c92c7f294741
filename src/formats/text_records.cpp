/*
 * Turns file text into lines, hex digits into bytes with a checksum sum, and bytes back into
 * digits. LineReader::Next takes lines out of one buffer and calls Refill when no whole line is
 * left there; each line is a view into that buffer and holds only until the next call. DecodeHex
 * works sixteen digits at a time where SSE2 is there and by table for the rest. Going out,
 * PutHexBytes writes where TextOutput::Room pointed, and the last text reaches the sink only if
 * the caller ends with Flush.
 */
#include "formats/text_records.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/format_error.h"

namespace binsign::formats {
namespace {

// Has to stay above kLongestLine + 1, the most an unfinished line holds when Next calls Refill;
// otherwise there could be no room to read into.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kOutputChunk = 1 << 20;

}  // namespace

LineReader::LineReader(ImageFile& file) : file_(file), size_(file.Size()), buffer_(kChunk) {}

// Moves the unread tail to the front and reads behind it, so that a line cut at a chunk's end
// becomes whole. False once nothing more was read.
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
    // The one byte over the limit may be a '\r' whose newline is yet to be read. This line is not
    // counted yet, hence the + 1.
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

namespace {

// The byte that two hex digits spell, indexed by the two characters as
// they lie in memory; 0x100 or more where either is no hex digit, so that
// one OR over a record's pairs tells whether all were hex.
const std::array<std::uint16_t, 65536>& PairValues() {
  // Built once, on first use, and never freed. On a little-endian machine "1A" lies in memory as
  // 0x31, 0x41, so entry 0x4131 holds 0x1A.
  static const auto* const values = [] {
    auto* table = new std::array<std::uint16_t, 65536>;
    for (unsigned first = 0; first < 256; ++first) {
      for (unsigned second = 0; second < 256; ++second) {
        const int high = HexDigit(static_cast<char>(first));
        const int low = HexDigit(static_cast<char>(second));
        const unsigned char pair[2] = {static_cast<unsigned char>(first),
                                       static_cast<unsigned char>(second)};
        std::uint16_t index = 0;
        std::memcpy(&index, pair, 2);
        (*table)[index] = high < 0 || low < 0 ? 0x100 : static_cast<std::uint16_t>(high << 4 | low);
      }
    }
    return table;
  }();
  return *values;
}

#if defined(__SSE2__)
// Eight bytes from sixteen hex digits, added to `total`; false if any
// character is no hex digit.
bool DecodeSixteenDigits(const char* text, std::uint8_t* out, unsigned& total) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  // Signed compares: bytes of 0x80 and above are negative and fail both.
  const __m128i is_digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                         _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
  // Setting bit 0x20 turns 'A' to 'F' into 'a' to 'f', so one range check serves both cases.
  const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
  const __m128i is_letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                          _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  if (_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) != 0xFFFF) return false;
  // For "3F" the nibbles are 3 and 15 and the lane is 0x0F03; the shifts below give 0x30 | 0x0F =
  // 0x3F.
  const __m128i nibbles =
      _mm_or_si128(_mm_and_si128(is_digit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
                   _mm_andnot_si128(is_digit, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
  // Each 16-bit lane holds a pair: the first digit in its low byte.
  const __m128i pairs =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
                   _mm_srli_epi16(nibbles, 8));
  // Lanes are at most 0xFF, so the saturating pack loses nothing. Summing the differences from
  // zero then adds up the eight bytes in one step.
  const __m128i bytes = _mm_packus_epi16(pairs, _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  total += static_cast<unsigned>(_mm_cvtsi128_si32(_mm_sad_epu8(bytes, _mm_setzero_si128())));
  return true;
}
#endif

}  // namespace

// Repeats DecodeHex's tests to name the reason: a non-hex digit first, then an odd count, then
// more than `room` bytes.
std::string DescribeBadRecord(std::string_view digits, std::size_t room) {
  for (const char c : digits) {
    if (HexDigit(c) < 0) {
      const bool printable = c > 0x20 && c < 0x7F;
      return printable ? Join({"'", std::string_view(&c, 1), "' is not a hex digit"})
                       : "a character that is not a hex digit";
    }
  }
  if (digits.size() % 2 != 0) return "odd number of hex digits";
  if (digits.size() / 2 > room) return "record too long";
  return "not a record";
}

// On false, `count` and `sum` may be unset and `out` partly written, so the caller must use none
// of them.
bool DecodeHex(std::string_view digits, std::span<std::uint8_t> out, std::size_t& count,
               std::uint8_t& sum) {
  const std::size_t pairs = digits.size() / 2;
  if (pairs > out.size() || digits.size() % 2 != 0) return false;
  const std::array<std::uint16_t, 65536>& values = PairValues();
  std::uint16_t bad = 0;
  unsigned total = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen digits at a time; SSE2 is part of every x86-64.
  for (; i + 8 <= pairs; i += 8) {
    if (!DecodeSixteenDigits(digits.data() + 2 * i, out.data() + i, total)) return false;
  }
#endif
  for (; i < pairs; ++i) {
    std::uint16_t index = 0;
    std::memcpy(&index, digits.data() + 2 * i, 2);
    const std::uint16_t value = values[index];
    // A good value fits in eight bits, so a single bad pair leaves bit 0x100 set in `bad` and the
    // loop needs no branch.
    bad |= value;
    total += value;
    out[i] = static_cast<std::uint8_t>(value);
  }
  count = pairs;
  sum = static_cast<std::uint8_t>(total);
  return bad < 0x100;
}

// `at` needs room for two characters a byte, which is not checked here; the position behind the
// last one is returned. `sum` is added to, not reset, so it can already hold other bytes of the
// record.
char* TextOutput::PutHexBytes(char* at, std::span<const std::uint8_t> bytes, unsigned& sum) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: each nibble becomes '0'..'9' or 'A'..'F'.
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  // Values above 9 get 7 more, the gap between '9' and 'A' in ASCII: 11 becomes 11 + 48 + 7 = 66,
  // 'B'.
  const auto digits = [&](__m128i values) {
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(values, nine), _mm_set1_epi8('A' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(values, _mm_set1_epi8('0')), letters);
  };
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    // The shift works on 16-bit lanes and drags in bits of the neighbouring byte, which the mask
    // removes.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(data, 4), nibble);
    const __m128i low = _mm_and_si128(data, nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), digits(_mm_unpackhi_epi8(high, low)));
    at += 32;
    const __m128i sums = _mm_sad_epu8(data, _mm_setzero_si128());
    sum += static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < bytes.size(); ++i) {
    std::memcpy(at, kHexPairs[bytes[i]].data(), 2);
    at += 2;
    sum += bytes[i];
  }
  return at;
}

TextOutput::TextOutput(Sink sink) : sink_(std::move(sink)), buffer_(kOutputChunk) {}

void TextOutput::Flush() {
  if (used_ == 0) return;
  sink_(std::span(reinterpret_cast<const std::uint8_t*>(buffer_.data()), used_));
  // Reached only if the sink did not throw; until then the text stays in the buffer.
  used_ = 0;
}

}  // namespace binsign::formats
