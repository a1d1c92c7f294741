/*
 * Parses and checks the command-line options that shape an image. IsImageOption tells whether a
 * name belongs here, and SetImageOption then stores its value in ImageOptions or returns a
 * message, with ParseNumber doing the range checks for the numeric ones.
 */
#include "formats/image_options.h"

#include <array>

#include "formats/format_error.h"

namespace binsign::formats {

// Leaves `value` untouched on failure. `limit` must be at least 15, the largest digit, or the
// subtraction in the overflow test would wrap; the smallest limit passed in this file is 0xFF.
bool ParseNumber(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
  unsigned radix = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  }
  // A bare "0x" keeps its prefix and fails at the x. Twenty characters are enough for the largest
  // 64-bit decimal number.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t result = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Tests before multiplying, so the result cannot overflow. With limit 255, "256" stops at its
    // last digit: 25 is above (255 - 6) / 10 = 24, while "255" passes with 25 against 25.
    if (result > (limit - digit) / radix) return false;
    result = result * radix + digit;
  }
  value = result;
  return true;
}

bool IsImageOption(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames{"--input-format", "--fill",  "--base",
                                                          "--max-gap",      "--range", "--end"};
  for (const std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// A name that matches no branch changes nothing and returns the empty string, the same as success,
// so names have to pass IsImageOption first.
std::string SetImageOption(std::string_view name, std::string_view value, ImageOptions& options) {
  const std::string shown = Join({"'", value, "' for ", name});
  std::uint64_t number = 0;
  if (name == "--input-format") {
    options.input_format = FormatFromName(value);
    if (!options.input_format)
      return Join({"invalid format ", shown, ": bin, ihex (or hex), srec or elf"});
  } else if (name == "--fill") {
    if (!ParseNumber(value, 0xFF, number)) return Join({"invalid byte ", shown, ": 0 to 0xFF"});
    options.fill = static_cast<std::uint8_t>(number);
  } else if (name == "--base") {
    if (!ParseNumber(value, 0xFFFFFFFF, number)) {
      return Join({"invalid address ", shown, ": 0 to 0xFFFFFFFF"});
    }
    options.base = number;
  } else if (name == "--max-gap") {
    if (!ParseNumber(value, 0xFFFFFFFF, number)) return Join({"invalid size ", shown});
    options.rules.max_gap = number;
  } else if (name == "--range") {
    const std::size_t colon = value.find(':');
    std::uint64_t end = 0;
    // The missing colon has to be tested first, since npos + 1 wraps to 0 and END would be parsed
    // from the whole text. The limit is 2^32 because END is exclusive and may lie just past the
    // last 32-bit address.
    if (colon == std::string_view::npos ||
        !ParseNumber(value.substr(0, colon), 1ULL << 32, number) ||
        !ParseNumber(value.substr(colon + 1), 1ULL << 32, end) || end <= number) {
      return Join({"invalid range ", shown,
                   ": START:END with START below END, for example 0x08000000:0x08010000"});
    }
    options.rules.range = Region{number, end};
  } else if (name == "--end") {
    if (!ParseNumber(value, 1ULL << 32, number) || number == 0) {
      return Join({"invalid address ", shown, ": 1 to 0x100000000"});
    }
    options.end = number;
  }
  return {};
}

}  // namespace binsign::formats
