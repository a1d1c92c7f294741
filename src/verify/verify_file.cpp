#include "verify/verify_file.h"

#include "formats/flat_view.h"
#include "formats/format_error.h"
#include "formats/read_load_file.h"

namespace binsign {

ImageReport VerifyFile(ImageFile& file, const std::string& path,
                       const formats::ImageOptions& options, bool slot, bool all_fields,
                       sha1::Backend backend) {
  const formats::Format format = formats::ChooseInputFormat(file, path, options.input_format);
  if (format == formats::Format::kRaw) {
    return slot ? VerifySlot(file, all_fields, backend) : VerifyImage(file, all_fields, backend);
  }
  ImageReport report;
  try {
    const formats::LoadedImage loaded = formats::LoadImage(file, format, options);
    formats::FlatView view(loaded.load.data, loaded.disjoint, loaded.image, options.fill);
    report = slot ? VerifySlot(view, all_fields, backend) : VerifyImage(view, all_fields, backend);
    report.format = std::string(formats::FormatName(format));
    report.base_address = loaded.image.start;
    report.end_address = loaded.image.end;
  } catch (const formats::FormatError& error) {
    report = ImageReport{};
    report.state = ImageState::kError;
    report.reason = error.what();
  }
  return report;
}

}  // namespace binsign
