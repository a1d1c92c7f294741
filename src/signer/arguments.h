// The argument list and the choice of the image among its entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace binsign {

// Splits a command line that arrives as one string: words are separated by
// blanks and control characters outside double quotes, and the quotes are
// part of no word. The first word is the program's name.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// Whether ".BIN" occurs in the argument once its letters a to z (and only
// those: the locale plays no part) are upper-cased.
bool NamesImage(std::string_view argument);

// The last entry, argument 0 included, that names an image, as received; empty
// when none does.
std::string SelectImagePath(const std::vector<std::string>& arguments);

}  // namespace binsign
