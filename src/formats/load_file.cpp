/*
 * Maps formats to and from their names and appends bytes to a SparseImage. AppendRun is the
 * general path behind the inline Append: it keeps runs in order of arrival, neither sorted nor
 * checked for overlaps, and extends the last run only when a piece continues it.
 */
#include "formats/load_file.h"

#include <array>

namespace binsign::formats {
namespace {

struct NamedFormat {
  std::string_view name;
  Format format;
};
constexpr std::array<NamedFormat, 4> kNames{{{"bin", Format::kRaw},
                                             {"ihex", Format::kIntelHex},
                                             {"srec", Format::kSrec},
                                             {"elf", Format::kElf}}};

}  // namespace

std::string_view FormatName(Format format) {
  for (const NamedFormat& named : kNames) {
    if (named.format == format) return named.name;
  }
  return "bin";
}

std::optional<Format> FormatFromName(std::string_view name) {
  for (const NamedFormat& named : kNames) {
    if (named.name == name) return named.format;
  }
  // An alias for input only: FormatName answers "ihex".
  if (name == "hex") return Format::kIntelHex;
  return std::nullopt;
}

void SparseImage::Reserve(std::uint64_t bytes) { store_.reserve(static_cast<std::size_t>(bytes)); }

void SparseImage::AppendRun(std::uint64_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // Address and store position must both continue the run, since its one size measures both.
  if (!runs_.empty() && runs_.back().end() == address &&
      runs_.back().offset + runs_.back().size == store_.size()) {
    runs_.back().size += bytes.size();
  } else {
    runs_.push_back({address, store_.size(), bytes.size()});
  }
  store_.insert(store_.end(), bytes.begin(), bytes.end());
}

}  // namespace binsign::formats
