// Reads arbitrary bytes as each load-file format. A file that is read must
// give a flat view equal to a plain flattening of its records, sign like
// any image, and come back through the HEX and S-record writers and readers
// as the same signed bytes. No input may crash, hang or allocate without
// bound.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "faulty_image.h"
#include "formats/flat_view.h"
#include "formats/format_error.h"
#include "formats/intel_hex.h"
#include "formats/read_load_file.h"
#include "formats/srec.h"
#include "formats/write_load_file.h"
#include "signer/layout.h"
#include "signer/sign_image.h"

namespace {

using binsign::Bytes;
using binsign::FaultyImage;
namespace formats = binsign::formats;

// Larger images are valid but make no better case, only a slower one.
constexpr std::uint64_t kLargestImage = 1 << 16;

void Check(bool condition) {
  if (!condition) std::abort();
}

Bytes ReadView(binsign::ImageFile& view) {
  Bytes bytes(static_cast<std::size_t>(view.Size()));
  Check(view.ReadAt(0, bytes) == bytes.size());
  return bytes;
}

// The image a written file holds, flattened from `base` with 0xFF gaps.
Bytes Flatten(const formats::LoadFile& load, std::uint64_t base, std::uint64_t length) {
  Bytes flat(static_cast<std::size_t>(length), 0xFF);
  for (const formats::Run& run : load.data.runs()) {
    const auto bytes = load.data.Bytes(run);
    for (std::uint64_t i = 0; i < run.size; ++i) {
      const std::uint64_t at = run.address + i;
      if (at >= base && at - base < length) flat[static_cast<std::size_t>(at - base)] = bytes[i];
    }
  }
  return flat;
}

void RoundTrip(formats::Format format, const formats::LoadFile& load,
               const std::vector<formats::Run>& disjoint, formats::FlatView& view) {
  const std::vector<formats::Piece> pieces = formats::OutputPieces(disjoint, std::nullopt, view);
  if (formats::HighestAddress(pieces) >= (1ULL << 32)) return;
  Bytes text;
  formats::TextOutput out([&text](std::span<const std::uint8_t> bytes) {
    text.insert(text.end(), bytes.begin(), bytes.end());
  });
  auto writer = format == formats::Format::kIntelHex
                    ? formats::IntelHexWriter(out, load)
                    : formats::SrecWriter(out, load, formats::HighestAddress(pieces));
  formats::WritePieces(*writer, pieces, load.data, view);
  FaultyImage written(text, {});
  const formats::LoadFile again = formats::ReadLoadFile(written, format, 0);
  // Gaps stay gaps: read back with the same fill, the image is the same.
  const std::vector<formats::Run> again_disjoint = formats::DisjointRuns(again.data);
  formats::FlatView reread(again.data, again_disjoint,
                           formats::Region{view.base(), view.base() + view.Size()}, 0xFF);
  Check(ReadView(reread) == ReadView(view));
}

void Exercise(Bytes& bytes, formats::Format format) {
  FaultyImage file(bytes, {});
  formats::LoadFile load;
  try {
    load = formats::ReadLoadFile(file, format, 0x1000);
  } catch (const formats::FormatError&) {
    return;
  }
  std::vector<formats::Run> disjoint;
  formats::Region image;
  try {
    disjoint = formats::DisjointRuns(load.data);
    image = formats::SelectImage(disjoint, {});
  } catch (const formats::FormatError&) {
    return;
  }
  if (image.size() > kLargestImage) return;
  formats::FlatView view(load.data, disjoint, image, 0xFF);
  Check(ReadView(view) == Flatten(load, image.start, image.size()));

  const binsign::SignPlan plan = binsign::PlanImage(view);
  Check(plan.FitsLengthField());
  Check(binsign::SignPlannedImage(view, plan, binsign::sha1::Backend::kPortable,
                                  [](const binsign::sha1::DigestState&) {}) ==
        binsign::SignOutcome::kSigned);
  Check(view.Size() == plan.signed_length);
  RoundTrip(formats::Format::kIntelHex, load, disjoint, view);
  RoundTrip(formats::Format::kSrec, load, disjoint, view);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, data + size);
  {
    FaultyImage file(bytes, {});
    Exercise(bytes, formats::ChooseInputFormat(file, "", std::nullopt));
  }
  // Every reader sees every input, whatever it looks like.
  for (const formats::Format format :
       {formats::Format::kIntelHex, formats::Format::kSrec, formats::Format::kElf}) {
    Bytes copy = bytes;
    Exercise(copy, format);
  }
  return 0;
}
