// The options that say how a load file becomes an image, shared by
// binsign-image and binsign-verify: --input-format, --fill, --base,
// --max-gap, --range and --end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/image_selection.h"
#include "formats/load_file.h"

namespace binsign::formats {

struct ImageOptions {
  std::optional<Format> input_format;
  std::uint8_t fill = 0xFF;
  std::uint64_t base = 0;  // where a raw binary lies
  SelectionRules rules;
  // --end: the first address past the device's flash; the signed image,
  // trailer included, must end at or before it.
  std::optional<std::uint64_t> end;
};

// True when `name` is one of the options above (they all take a value).
bool IsImageOption(std::string_view name);

// Sets the option from its value; returns what is wrong with the value, or
// nothing.
std::string SetImageOption(std::string_view name, std::string_view value, ImageOptions& options);

// A number in decimal or, with 0x, in hex; false for anything else or a
// value above `limit`.
bool ParseNumber(std::string_view text, std::uint64_t limit, std::uint64_t& value);

// The help text's lines for these options.
inline constexpr std::string_view kImageOptionsHelp =
    "      --input-format=FORMAT  read FILEs as bin, ihex (or hex), srec or elf\n"
    "                             (default: by content; text formats by a\n"
    "                             well-formed first record)\n"
    "      --fill=BYTE            what gaps between records hold (default 0xFF)\n"
    "      --base=ADDRESS         the address of a raw binary (default 0)\n"
    "      --max-gap=BYTES        data further apart is separate regions (default 65536)\n"
    "      --range=START:END      the window from START up to END that the image and\n"
    "                             its trailer lie in; data outside passes through\n"
    "                             unchanged\n"
    "      --end=ADDRESS          the signed image must end at or before ADDRESS (the\n"
    "                             end of the device's flash)\n";

}  // namespace binsign::formats
