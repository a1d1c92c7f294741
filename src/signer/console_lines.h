// The exact text of every line the tool prints on standard output, without
// the line terminator.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace binsign {

// "+", 53 "-", "+": 55 characters.
inline constexpr std::string_view kBannerLine =
    "+-----------------------------------------------------+";
inline constexpr std::string_view kErrorLine = "Some error...";

// The lines that show the image path. Only the path is converted to the
// console's code page; the fixed texts always reach it byte for byte.
std::string OpenFailureLine(std::string_view path);
std::string WriteFailureLine(std::string_view path);
std::string TooLargeLine(std::string_view path);
std::string SuccessLine(std::string_view path);
// "Hn = " and the word's four bytes, most significant first, as eight
// upper-case hexadecimal digits.
std::string ReportLine(int word_index, std::span<const std::uint8_t, 4> word_bytes);

}  // namespace binsign
