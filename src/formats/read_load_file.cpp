#include "formats/read_load_file.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "formats/elf.h"
#include "formats/format_error.h"
#include "formats/intel_hex.h"
#include "formats/srec.h"
#include "formats/text_records.h"
#include "signer/read_ahead.h"

namespace binsign::formats {

Format DetectFormat(ImageFile& file) {
  std::vector<std::uint8_t> head(kLongestLine + 2);
  head.resize(file.ReadAt(0, head));
  if (IsElf(head)) return Format::kElf;
  const auto newline = std::find(head.begin(), head.end(), '\n');
  if (newline == head.end() && head.size() == kLongestLine + 2) return Format::kRaw;
  std::string_view line(reinterpret_cast<const char*>(head.data()),
                        static_cast<std::size_t>(newline - head.begin()));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (IsIntelHexRecord(line)) return Format::kIntelHex;
  if (IsSrecRecord(line)) return Format::kSrec;
  return Format::kRaw;
}

std::optional<Format> FormatFromPath(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "hex" || extension == "ihex") return Format::kIntelHex;
  if (extension == "srec" || extension == "s19" || extension == "s28" || extension == "s37" ||
      extension == "mot") {
    return Format::kSrec;
  }
  if (extension == "elf" || extension == "axf") return Format::kElf;
  if (extension == "bin") return Format::kRaw;
  return std::nullopt;
}

Format ChooseInputFormat(ImageFile& file, const std::string& path, std::optional<Format> forced) {
  if (forced) return *forced;
  const Format found = DetectFormat(file);
  if (found != Format::kRaw) return found;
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
  std::uint64_t address = raw_base;
  ReadImageRange(file, 0, size, [&](std::span<const std::uint8_t> chunk) {
    result.data.Append(address, chunk);
    address += chunk.size();
  });
  if (result.data.empty()) throw FormatError("an empty file");
  return result;
}

LoadedImage LoadImage(ImageFile& file, Format format, const ImageOptions& options) {
  LoadedImage loaded{ReadLoadFile(file, format, options.base), {}, {}};
  loaded.disjoint = DisjointRuns(loaded.load.data);
  loaded.image = SelectImage(loaded.disjoint, options.rules);
  return loaded;
}

}  // namespace binsign::formats
