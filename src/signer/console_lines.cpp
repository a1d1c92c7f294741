/*
 * Builds the tool's output lines as strings and prints nothing itself; each path goes through
 * platform::ConsolePath before it is joined to the fixed text.
 */
#include "signer/console_lines.h"

#include "signer/platform.h"

namespace binsign {

std::string OpenFailureLine(std::string_view path) {
  return "Can not open file \"" + platform::ConsolePath(path) + "\"!";
}

std::string WriteFailureLine(std::string_view path) {
  return "Can not write file \"" + platform::ConsolePath(path) + "\"!";
}

std::string TooLargeLine(std::string_view path) {
  return "Can not sign file \"" + platform::ConsolePath(path) + "\": image too large!";
}

std::string SuccessLine(std::string_view path) {
  return platform::ConsolePath(path) + " signed Ok";
}

std::string ReportLine(int word_index, std::span<const std::uint8_t, 4> word_bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line = "H0 = ";
  // Overwrites the template's 0 in place, so the index must be 0 to 9 to stay one digit: 3 gives
  // "H3 = ".
  line[1] = static_cast<char>('0' + word_index);
  for (const std::uint8_t byte : word_bytes) {
    line += kDigits[byte >> 4];
    line += kDigits[byte & 0x0F];
  }
  return line;
}

}  // namespace binsign
