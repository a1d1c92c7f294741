// What binsign-verify prints for one file: the verdict line, the trailer's
// fields (--show) and the JSON object (--json).
#pragma once

#include <string>
#include <string_view>

#include "verify/verify_image.h"

namespace binsign {

inline constexpr int kJsonSchemaVersion = 1;

// "PATH: OK" or "PATH: FAILED (reason)", with a newline.
std::string VerdictLine(std::string_view path, const ImageReport& report);

// The fields, one per line, indented and aligned; "-" for a field the file
// does not have.
std::string FieldLines(const ImageReport& report);

// One JSON object on one line, with a newline. A path that is not valid
// UTF-8 is given with each invalid sequence replaced by U+FFFD in "path",
// and its bytes in hexadecimal in "path_hex" (null for a valid path).
std::string JsonLine(std::string_view path, const ImageReport& report);

std::string_view StateName(ImageState state);

}  // namespace binsign
