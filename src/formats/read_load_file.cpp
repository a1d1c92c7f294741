/*
 * Decides which format a file is in, reads it into a LoadFile and picks the image's address range.
 * ChooseInputFormat goes by a forced format first, then a raw trailer, then the content, and last
 * the path's extension. LoadImage needs its steps in order: ReadLoadFile fills the model,
 * DisjointRuns makes the runs free of overlaps, and SelectImage chooses among them. Errors of the
 * last two steps are caught there, because only the loaded file has the details their messages
 * need.
 */
#include "formats/read_load_file.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "formats/elf.h"
#include "formats/flat_view.h"
#include "formats/format_error.h"
#include "formats/intel_hex.h"
#include "formats/srec.h"
#include "formats/text_records.h"
#include "signer/layout.h"
#include "signer/read_ahead.h"

namespace binsign::formats {

namespace {

// Blank lines that may stand before a text file's first record.
constexpr std::size_t kLeadingBlankRoom = 4096;

}  // namespace

Format DetectFormat(ImageFile& file) {
  constexpr std::size_t kHead = kLeadingBlankRoom + kLongestLine + 2;
  std::vector<std::uint8_t> head(kHead);
  // Cut to the bytes read, so a short file leaves no zeros behind its text.
  head.resize(file.ReadAt(0, head));
  if (IsElf(head)) return Format::kElf;
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  // The first line that is not blank; real files carry blank lines and
  // stray spaces before it.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return Format::kRaw;
  const std::size_t before = text.rfind('\n', first);
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t newline = text.find('\n', start);
  // A full buffer without a line end means the line is longer than a record may be. In a shorter
  // file it is only the last line without a line end, and the count passed to substr then reaches
  // to the end of the text.
  if (newline == std::string_view::npos && text.size() == kHead) return Format::kRaw;
  std::string_view line = text.substr(start, newline - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (IsIntelHexRecord(line)) return Format::kIntelHex;
  if (IsSrecRecord(line)) return Format::kSrec;
  return Format::kRaw;
}

bool IsSignedRawImage(ImageFile& file, bool slot) {
  const std::uint64_t size = file.Size();
  std::array<std::uint8_t, kTotalLengthSize> field{};
  if (size < kSmallestSignedLength || file.ReadAt(kTotalLengthOffset, field) != field.size()) {
    return false;
  }
  const std::uint64_t length = TotalLengthValue(field);
  // A slot may be larger than its image, so the length need only fit in it; a file must match
  // exactly. With a size of 0x1000, a length of 0x800 passes for a slot and fails for a file. The
  // lower bound keeps the subtraction of the trailer size below from wrapping.
  if (slot ? length < kSmallestSignedLength || length > size : length != size) return false;
  TrailerBuffer trailer{};
  return file.ReadAt(length - kTrailerSize, trailer) == trailer.size() &&
         IsTrailerMarker(std::span<const std::uint8_t, kMarkerSize>(trailer.data(), kMarkerSize)) &&
         std::all_of(trailer.end() - kFillSize, trailer.end(), [](auto b) { return b == 0; });
}

std::optional<Format> FormatFromPath(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  // A dot before the last slash belongs to a directory: "out.d/image" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "hex" || extension == "ihex" || extension == "ihx" || extension == "eep") {
    return Format::kIntelHex;
  }
  if (extension == "srec" || extension == "s19" || extension == "s28" || extension == "s37" ||
      extension == "mot") {
    return Format::kSrec;
  }
  if (extension == "elf" || extension == "axf") return Format::kElf;
  if (extension == "bin") return Format::kRaw;
  return std::nullopt;
}

Format ChooseInputFormat(ImageFile& file, const std::string& path, std::optional<Format> forced,
                         bool slot) {
  if (forced) return *forced;
  // The length field overwrote bytes 32 to 35 when binsign signed it: an
  // ELF header there no longer describes the file.
  if (IsSignedRawImage(file, slot)) return Format::kRaw;
  const Format found = DetectFormat(file);
  if (found != Format::kRaw) return found;
  // Content that looks raw gives way to the name, so a damaged .hex file goes to the HEX reader
  // and its errors.
  return FormatFromPath(path).value_or(Format::kRaw);
}

LoadFile ReadLoadFile(ImageFile& file, Format format, std::uint64_t raw_base) {
  switch (format) {
    case Format::kIntelHex:
      return ReadIntelHex(file);
    case Format::kSrec:
      return ReadSrec(file);
    case Format::kElf:
      return ReadElf(file);
    case Format::kRaw:
      break;
  }
  LoadFile result;
  const std::uint64_t size = file.Size();
  result.data.Reserve(size);
  // Each chunk starts where the last one ended, so Append keeps extending a single run.
  std::uint64_t address = raw_base;
  ReadImageRange(file, 0, size, [&](std::span<const std::uint8_t> chunk) {
    result.data.Append(address, chunk);
    address += chunk.size();
  });
  if (result.data.empty()) throw FormatError("an empty file");
  return result;
}

namespace {

// An ELF overlap names the program headers whose segments disagree.
[[noreturn]] void SegmentOverlap(const LoadFile& elf, const OverlapError& overlap) {
  std::string headers;
  for (const ElfSegment& segment : elf.segments) {
    // Comparing first and then subtracting avoids address + size, which could wrap. All segments
    // covering the address are named, as in "1 and 3".
    if (overlap.address() < segment.address ||
        overlap.address() - segment.address >= segment.size) {
      continue;
    }
    headers += (headers.empty() ? "" : " and ") + std::to_string(segment.index);
  }
  throw FormatError("ELF program headers " + headers +
                    ": segments overlap with different bytes at " + HexAddress(overlap.address()));
}

}  // namespace

LoadedImage LoadImage(ImageFile& file, Format format, const ImageOptions& options) {
  LoadedImage loaded{ReadLoadFile(file, format, options.base), {}, {}};
  try {
    loaded.disjoint = DisjointRuns(loaded.load.data);
  } catch (const OverlapError& overlap) {
    // SegmentOverlap does not return; for other formats the error goes on unchanged.
    if (format == Format::kElf) SegmentOverlap(loaded.load, overlap);
    throw;
  }
  try {
    loaded.image = SelectImage(loaded.disjoint, options.rules);
  } catch (const RegionsError& separate) {
    // Where the first region's signed image ends: where it ends now if it
    // is signed already, else after its content (36 bytes at least) and
    // the trailer.
    const Region& first = separate.regions().front();
    // The view stands in for a file holding just the first region, so the trailer check for raw
    // files can run on it.
    FlatView view(loaded.load.data, loaded.disjoint, first, options.fill);
    // An unsigned region of 10 bytes at 0x8000 counts as 36 bytes of content plus the 36-byte
    // trailer, and ends at 0x8048.
    const std::uint64_t signed_end =
        IsSignedRawImage(view, false)
            ? first.end
            : first.start + std::max(first.size(), kMinimumContentLength) + kTrailerSize;
    throw RegionsError(
        RegionsMessage(separate.regions(), options.rules, signed_end),
        RangeHint{separate.regions(), options.rules.max_gap, signed_end, options.rules.verifying});
  }
  return loaded;
}

}  // namespace binsign::formats
