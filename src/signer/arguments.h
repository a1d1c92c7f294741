// The argument list and the choice of the image among its entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace binsign {

// Entry 0 is the running program's own full path as the system reports it
// (not the name it was started by); entries 1..n are the arguments as
// delivered. An empty argv gives an empty list (n = -1).
std::vector<std::string> ArgumentList(int argc, const char* const* argv);

// Whether ".BIN" occurs in the argument once its letters a to z (and only
// those: the locale plays no part) are upper-cased.
bool NamesImage(std::string_view argument);

// The last entry, argument 0 included, that names an image, as received; empty
// when none does.
std::string SelectImagePath(const std::vector<std::string>& arguments);

}  // namespace binsign
