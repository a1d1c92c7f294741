/*
 * Brings a file of any supported format to the same integrity checks. A raw file is checked
 * directly, while any other format is loaded and checked through a flat view of its image, with
 * the addresses added to the report. Both paths finish with the device's end address, and a format
 * error while loading becomes a kError report instead of an exception.
 */
#include "verify/verify_file.h"

#include "formats/flat_view.h"
#include "formats/format_error.h"
#include "formats/read_load_file.h"

namespace binsign {
namespace {

// A signed image that reaches past the end of the device's flash fails,
// with the addresses.
void CheckEnd(ImageReport& report, std::uint64_t base, std::optional<std::uint64_t> end) {
  if (!end || report.state != ImageState::kOk || !report.length_field) return;
  // Uses the signed length, not the file's, so bytes after the image in a slot don't count. The
  // end is exclusive: base 0x1000 and length 0x200 give 0x1200, which passes an end of 0x1200 but
  // not 0x11FF.
  const std::uint64_t image_end = base + *report.length_field;
  if (image_end <= *end) return;
  report.state = ImageState::kCorrupt;
  report.reason = "the signed image (" + formats::HexAddress(base) + " to " +
                  formats::HexAddress(image_end) + ") ends past --end " + formats::HexAddress(*end);
}

}  // namespace

ImageReport VerifyFile(ImageFile& file, const std::string& path,
                       const formats::ImageOptions& options, bool slot, bool all_fields,
                       sha1::Backend backend, const KeyedInspector& inspect) {
  const formats::Format format = formats::ChooseInputFormat(file, path, options.input_format, slot);
  if (format == formats::Format::kRaw) {
    ImageReport report = slot ? VerifySlot(file, all_fields, backend, inspect)
                              : VerifyImage(file, all_fields, backend, inspect);
    CheckEnd(report, options.base, options.end);
    return report;
  }
  ImageReport report;
  try {
    const formats::LoadedImage loaded = formats::LoadImage(file, format, options);
    formats::FlatView view(loaded.load.data, loaded.disjoint, loaded.image, options.fill);
    report = slot ? VerifySlot(view, all_fields, backend, inspect)
                  : VerifyImage(view, all_fields, backend, inspect);
    // Set after the check, whose returned report replaces the whole object.
    report.format = std::string(formats::FormatName(format));
    report.base_address = loaded.image.start;
    report.end_address = loaded.image.end;
    CheckEnd(report, loaded.image.start, options.end);
  } catch (const formats::FormatError& error) {
    report = ImageReport{};
    report.state = ImageState::kError;
    report.reason = error.what();
    if (const auto* regions = dynamic_cast<const formats::RegionsError*>(&error)) {
      report.range_hint = regions->hint();
    }
  }
  return report;
}

}  // namespace binsign
