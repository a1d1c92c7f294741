#include "library/sign_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "formats/flat_view.h"
#include "formats/format_error.h"
#include "formats/intel_hex.h"
#include "formats/read_load_file.h"
#include "formats/srec.h"
#include "formats/write_load_file.h"
#include "library/appended_block.h"
#include "library/elf_in_place.h"
#include "library/open_failure.h"
#include "library/output_file.h"
#include "signer/image_open.h"
#include "signer/layout.h"
#include "signer/read_ahead.h"
#include "signer/sign_image.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

using formats::Format;

constexpr std::uint64_t kTextAddressLimit = 1ULL << 32;

using Kind = SignFailure::Kind;

[[noreturn]] void Fail(const std::string& reason, Kind kind = Kind::kRefused,
                       int error_number = 0) {
  throw SignFailure(reason, kind, error_number);
}

std::unique_ptr<ImageFile> OpenInput(const SignRequest& request, const LockWait& wait) {
  if (!request.output) {
    auto file = OpenImageFile(request.input, wait);
    if (!file) {
      const OpenFailure failure = WhyNotOpened(request.input, true);
      Fail("cannot be opened for signing in place: " + failure.reason, Kind::kSystem,
           failure.error_number);
    }
    return file;
  }
  std::string problem;
  auto file = OpenImageForReading(request.input, problem, wait);
  if (!file) Fail(problem, Kind::kSystem, WhyNotOpened(request.input, false).error_number);
  return file;
}

// Refuses, before anything is written, a signed image that would reach
// past the range's END or past --end.
void CheckPlace(std::uint64_t base, std::uint64_t signed_length,
                const formats::ImageOptions& options) {
  const std::uint64_t end = base + signed_length;
  const std::string place = "the signed image (" + formats::HexAddress(base) + " to " +
                            formats::HexAddress(end) + ", its trailer from " +
                            formats::HexAddress(end - kTrailerSize) + ")";
  if (const auto& range = options.rules.range; range && end > range->end) {
    Fail(place + " would end past the range " + formats::HexAddress(range->start) + ":" +
         formats::HexAddress(range->end) + "; make END at least " + formats::HexAddress(end));
  }
  if (options.end && end > *options.end) {
    Fail(place + " would end past --end " + formats::HexAddress(*options.end));
  }
}

// Signs through the same sequence as binsign, once the image is found to
// fit where it goes; returns the digest.
sha1::Digest SignImageFile(ImageFile& image, sha1::Backend backend, std::uint64_t base,
                           const formats::ImageOptions& options) {
  const SignPlan plan = PlanImage(image);
  if (!plan.FitsLengthField()) {
    Fail("too large to sign: the signed length would not fit the 32-bit length field",
         Kind::kTooLarge);
  }
  CheckPlace(base, plan.signed_length, options);
  sha1::DigestState digest{};
  const SignOutcome outcome = SignPlannedImage(
      image, plan, backend, [&digest](const sha1::DigestState& state) { digest = state; });
  if (outcome != SignOutcome::kSigned) {
    Fail("a write failed (" + image.LastFailure() + "); the file was put back as found",
         Kind::kSystem, EIO);
  }
  return sha1::DigestBytes(digest);
}

// The output's pieces, checked before anything is created.
std::vector<formats::Piece> TextPieces(const std::vector<formats::Run>& disjoint,
                                       const formats::ImageOptions& options,
                                       formats::FlatView& view) {
  std::vector<formats::Piece> pieces = formats::OutputPieces(disjoint, options.rules.range, view);
  const std::uint64_t highest = formats::HighestAddress(pieces);
  if (highest >= kTextAddressLimit) {
    Fail("the signed image reaches " + formats::HexAddress(highest) +
             ", beyond the 4 GiB that HEX and S-record files address",
         Kind::kTooLarge);
  }
  return pieces;
}

void WriteText(const OutputSink& sink, Format format, const formats::LoadFile& input,
               const std::vector<formats::Piece>& pieces, formats::FlatView& view) {
  formats::TextOutput out(sink);
  std::unique_ptr<formats::RecordWriter> writer;
  if (format == Format::kIntelHex) {
    writer = formats::IntelHexWriter(out, input);
  } else {
    writer = formats::SrecWriter(out, input, formats::HighestAddress(pieces));
  }
  formats::WritePieces(*writer, pieces, input.data, view);
}

void WriteBinary(const OutputSink& sink, formats::FlatView& view) {
  ReadImageRange(view, 0, view.Size(), sink);
}

}  // namespace

namespace {

SignResult Sign(const SignRequest& request, const LockWait& wait, sha1::Backend backend) {
  std::unique_ptr<ImageFile> input = OpenInput(request, wait);
  const formats::ImageOptions& options = request.image;
  SignResult result;
  result.path = request.output.value_or(request.input);
  const Format input_format =
      formats::ChooseInputFormat(*input, request.input, options.input_format);

  Format output_format = input_format;
  if (request.output) {
    const auto chosen =
        request.output_format ? request.output_format : formats::FormatFromPath(*request.output);
    if (!chosen) {
      Fail("cannot tell the output format from '" + *request.output +
           "': name it .hex, .ihex, .srec, .s19, .s28, .s37, .mot or .bin, or use --format");
    }
    output_format = *chosen;
    if (output_format == Format::kElf) {
      Fail("ELF is not written; sign the ELF in place, or write .bin, .hex or .srec");
    }
  }
  result.format = output_format;

  if (!request.output && input_format == Format::kRaw && request.seal) {
    // With a key, the block is appended where the image stands when it can
    // be, as the trailer is without one.
    if (const auto block = request.seal->Appended(*input)) {
      formats::ImageOptions whole_file = options;
      whole_file.rules.range.reset();
      CheckPlace(options.base, block->ImageLength() + block->BlockSize() + kTrailerSize,
                 whole_file);
      const AppendedSigning signing = SignAppended(*input, *block, backend);
      result.base = options.base;
      result.digest = signing.digest;
      result.signed_length = signing.signed_length;
      return result;
    }
  }
  if (!request.output && input_format == Format::kRaw && !request.seal) {
    // A raw binary in place: exactly binsign's sequence on the file itself.
    // A build step that produced an empty file must fail here, not give a
    // valid 72-byte image.
    if (input->Size() == 0) Fail("an empty file");
    result.base = options.base;
    formats::ImageOptions whole_file = options;  // a range picks from a load file only
    whole_file.rules.range.reset();
    result.digest = SignImageFile(*input, backend, options.base, whole_file);
    result.signed_length = input->Size();
    return result;
  }

  const formats::LoadedImage loaded = formats::LoadImage(*input, input_format, options);
  const formats::LoadFile& load = loaded.load;
  const std::vector<formats::Run>& disjoint = loaded.disjoint;
  formats::FlatView view(load.data, disjoint, loaded.image, options.fill);
  const std::uint64_t found_length = view.Size();
  if (request.seal) {
    request.seal->Seal(view, output_format == Format::kElf  ? SealRoom::kReserved
                             : input_format == Format::kElf ? SealRoom::kReservedIfThere
                                                            : SealRoom::kAppended);
  }
  result.digest = SignImageFile(view, backend, view.base(), options);
  result.base = view.base();
  result.signed_length = view.Size();

  std::function<void(const OutputSink&)> write;
  std::vector<formats::Piece> pieces;
  std::vector<ElfPatch> patches;
  if (output_format == Format::kElf) {
    patches = PlanElfPatches(load, view, found_length);
    write = [&patches, &source = *input](const OutputSink& sink) {
      CopyPatched(source, patches, sink);
    };
  } else if (output_format == Format::kRaw) {
    write = [&](const OutputSink& sink) { WriteBinary(sink, view); };
  } else {
    pieces = TextPieces(disjoint, options, view);
    write = [&](const OutputSink& sink) { WriteText(sink, output_format, load, pieces, view); };
  }
  int error_number = 0;
  if (request.output) {
    const std::string problem = WriteReplacement(*request.output, write, nullptr, error_number);
    if (!problem.empty()) {
      throw SignFailure(*request.output + ": " + problem, Kind::kSystem, error_number, true);
    }
  } else {
    // Through a symbolic link the file it names is replaced, not the link.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(request.input, error);
    const std::string problem = WriteReplacement(error ? request.input : target.string(), write,
                                                 std::move(input), error_number);
    if (!problem.empty()) Fail(problem, Kind::kSystem, error_number);
  }
  return result;
}

}  // namespace

SignResult SignFile(const SignRequest& request, const LockWait& wait, sha1::Backend backend) {
  try {
    return Sign(request, wait, backend);
  } catch (const formats::RegionsError& regions) {
    throw SignFailure(regions);
  } catch (const formats::FormatError& error) {
    Fail(error.what(), Kind::kFormat);
  }
}

}  // namespace binsign
