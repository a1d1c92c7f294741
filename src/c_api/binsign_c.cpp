// The C functions of binsign/binsign.h over the library's own.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "binsign/binsign.h"
#include "keys/tool_options.h"
#include "library/check_file.h"
#include "library/memory_images.h"
#include "library/sign_file.h"
#include "signer/tool_error.h"

#ifndef BINSIGN_VERSION
// Taken when the build does not define the version. The static_assert near the end of the file
// then fails, since "unknown" can never equal three numbers joined by dots, so a build has to pass
// the real version.
#define BINSIGN_VERSION "unknown"
#endif

namespace binsign {
namespace {

// One per thread, so a failure on one thread does not replace the text another thread is about to
// read through binsign_last_error.
thread_local std::string last_error;

// Takes the reason by value, so text from an exception's what() is copied before the exception is
// destroyed.
int Failed(int status, std::string reason) {
  last_error = std::move(reason);
  return status;
}

// Clears the text, so a reason left by an earlier failure is not taken for one of the call that
// succeeded.
int Succeeded() {
  last_error.clear();
  return BINSIGN_OK;
}

// BINSIGN_FORMAT_AUTO and unknown codes both give nullopt. Translate turns unknown codes away
// first, so after its checks nullopt means that the caller named no format.
std::optional<formats::Format> FormatOf(std::uint32_t format) {
  switch (format) {
    case BINSIGN_FORMAT_BIN:
      return formats::Format::kRaw;
    case BINSIGN_FORMAT_IHEX:
      return formats::Format::kIntelHex;
    case BINSIGN_FORMAT_SREC:
      return formats::Format::kSrec;
    case BINSIGN_FORMAT_ELF:
      return formats::Format::kElf;
    default:
      return std::nullopt;
  }
}

// The switch has no default label, which lets a compiler warn when a format is added to the enum
// and not here; the return below it is for values outside the enum.
std::uint32_t FormatCode(formats::Format format) {
  switch (format) {
    case formats::Format::kRaw:
      return BINSIGN_FORMAT_BIN;
    case formats::Format::kIntelHex:
      return BINSIGN_FORMAT_IHEX;
    case formats::Format::kSrec:
      return BINSIGN_FORMAT_SREC;
    case formats::Format::kElf:
      return BINSIGN_FORMAT_ELF;
  }
  return BINSIGN_FORMAT_AUTO;
}

// The sizes of the structs as 1.2.0 had them: the smallest taken.
constexpr std::size_t kOptionsSize = offsetof(binsign_options, key);
constexpr std::size_t kReportSize = offsetof(binsign_report, keyed_state);

// The caller's options: its first `size` bytes over the defaults.
bool ReadOptions(const binsign_options* given, binsign_options& options) {
  // The defaults go in before anything is copied, so a field beyond the caller's `size` keeps its
  // default, and a null `given` means all defaults.
  binsign_options_init(&options);
  if (given == nullptr) return true;
  if (given->size < kOptionsSize) return false;
  // The smaller size bounds the copy both ways: a caller with a shorter struct is not read past
  // its end, and the extra bytes of a longer one are ignored. This holds only while new fields are
  // added at the end of the struct.
  std::memcpy(&options, given, std::min(given->size, sizeof(options)));
  // The copy brought the caller's size along; from here the struct is a full one.
  options.size = sizeof(options);
  return true;
}

// The options as the tools hold them; the reason when one is out of range.
std::string Translate(const binsign_options* given, formats::ImageOptions& image,
                      std::optional<formats::Format>& output_format, LockWait& wait) {
  // All checks come before the first write to `image`, `output_format` or `wait`, so a refused
  // call leaves them as they were. An empty string means success.
  binsign_options options;
  if (!ReadOptions(given, options)) return "binsign_options.size is too small";
  // One comparison is enough only while ELF has the highest format code; the next line likewise
  // needs SREC to be the highest code allowed for output. A new format must keep that order or
  // change these checks.
  if (options.input_format > BINSIGN_FORMAT_ELF) return "unknown input_format";
  if (options.output_format > BINSIGN_FORMAT_SREC) return "output_format: bin, ihex or srec";
  // Checked before the cast to eight bits below, which would otherwise turn 0x1FF into 0xFF
  // without a word.
  if (options.fill > 0xFF) return "fill must be 0 to 255";
  if (options.wait_seconds > 86'400) return "wait_seconds must be 0 to 86400";
  // An empty range, with start equal to end, is refused too. Without has_range the two fields are
  // not looked at.
  if (options.has_range && options.range_start >= options.range_end) {
    return "range_start must be below range_end";
  }
  image.input_format = FormatOf(options.input_format);
  output_format = FormatOf(options.output_format);
  image.fill = static_cast<std::uint8_t>(options.fill);
  image.base = options.base;
  image.rules.max_gap = options.max_gap;
  if (options.has_range)
    image.rules.range = formats::Region{options.range_start, options.range_end};
  // The flag is needed because any value of `end`, zero included, could be meant as an address.
  if (options.has_end) image.end = options.end;
  wait.limit = std::chrono::seconds(options.wait_seconds);
  return {};
}

// The key options, as binsign-image takes them; the reason when one is
// wrong.
std::string KeyOptions(const binsign_options* given, keys::SigningOptions& signing) {
  // Each option is passed on as the text of a command-line option, so keys::SetSigningOption does
  // the parsing for this library as well. The first problem ends the work and is returned;
  // `signing` may then be partly filled.
  binsign_options options;
  if (!ReadOptions(given, options)) return "binsign_options.size is too small";
  const std::pair<const char*, const char*> texts[] = {
      {"--key", options.key},
      {"--signing-helper", options.signing_helper},
      {"--attach-signature", options.attach_signature},
      {"--emit-to-sign", options.emit_to_sign},
      {"--public-key", options.public_key},
      {"--device-class", options.device_class},
      {"--image-version", options.image_version}};
  for (const auto& [name, value] : texts) {
    // A null pointer means the option was not given. Callers whose struct ends before these fields
    // get null here from the defaults.
    if (value == nullptr) continue;
    if (std::string problem = keys::SetSigningOption(name, value, signing); !problem.empty()) {
      return problem;
    }
  }
  if (options.add_signature) keys::SetSigningOption("--add-signature", "", signing);
  // The flag tells a counter of 0 from no counter at all. The number travels as decimal text.
  if (options.has_security_counter) {
    keys::SetSigningOption("--security-counter", std::to_string(options.security_counter), signing);
  }
  if (options.has_image_type) {
    if (std::string problem =
            keys::SetSigningOption("--image-type", std::to_string(options.image_type), signing);
        !problem.empty()) {
      return problem;
    }
  }
  return {};
}

std::vector<std::string> PublicKeys(const binsign_options* given) {
  binsign_options options;
  // The result can be passed over because binsign_verify_file has already run Translate on the
  // same options, which refuses a size that is too small.
  ReadOptions(given, options);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < options.public_key_count; ++i) {
    // Looked at only when the count is above zero, so a null array with a count of 0 is fine. The
    // exception becomes BINSIGN_E_ARGUMENT in Guarded, so this function must be called inside it.
    if (options.public_keys == nullptr || options.public_keys[i] == nullptr) {
      throw std::invalid_argument("public_keys holds a null pointer");
    }
    paths.emplace_back(options.public_keys[i]);
  }
  return paths;
}

// The array reference fixes the target at 20 bytes at compile time, the size of a SHA-1 digest.
void Copy(const sha1::Digest& digest, std::uint8_t (&to)[20]) {
  std::memcpy(to, digest.data(), digest.size());
}

void Fill(const SignResult& from, binsign_result* to) {
  // Null means the caller wants no details. The `size` field is left alone.
  if (to == nullptr) return;
  to->format = FormatCode(from.format);
  to->base = from.base;
  to->signed_length = from.signed_length;
  Copy(from.digest, to->digest);
}

// Declared ahead because Report calls it before its definition; at that point only the overload
// for sign results would be visible.
void Fill(const ImageReport& from, binsign_report& report);

// A report of a check that ran; kError becomes the call's failure instead.
int Report(const ImageReport& from, binsign_report* to) {
  // An error leaves the caller's report untouched. An unsigned or corrupt image is no error here:
  // the call returns BINSIGN_OK and the caller must read `state` to learn the verdict.
  if (from.state == ImageState::kError) {
    // An error number marks a system failure and is handed on in errno. Without one, range_hint
    // decides between a refused request and a malformed file.
    if (from.error_number != 0) {
      errno = from.error_number;
      return Failed(BINSIGN_E_SYSTEM, from.reason);
    }
    return Failed(from.range_hint ? BINSIGN_E_REFUSED : BINSIGN_E_FORMAT, from.reason);
  }
  binsign_report full;
  binsign_report_init(&full);
  Fill(from, full);
  std::memcpy(to, &full, std::min(to->size, sizeof(full)));
  return Succeeded();
}

// Hex text as the reports hold it, back to bytes.
template <std::size_t N>
void FromHex(const std::string& hex, std::uint8_t (&to)[N]) {
  // Stops at whichever ends first, the array or the text; bytes not reached keep their old value,
  // zero in a fresh report. "0aff" sets to[0] = 10 and to[1] = 255. A lone last digit is dropped:
  // with "abc", i = 1 needs 3 < 3 and the loop ends.
  for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i) {
    to[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
}

void FillKeyed(const KeyedReport& from, binsign_report& to) {
  to.fields |= BINSIGN_HAS_KEYED;
  // The states arrive as words; any word other than these three is reported as not checked.
  to.keyed_state = from.state == "verified"    ? BINSIGN_KEYED_VERIFIED
                   : from.state == "failed"    ? BINSIGN_KEYED_FAILED
                   : from.state == "malformed" ? BINSIGN_KEYED_MALFORMED
                                               : BINSIGN_KEYED_NOT_CHECKED;
  to.keyed_has_manifest = from.has_manifest ? 1 : 0;
  // Without a manifest these fields stay zero, and keyed_has_manifest tells that apart from real
  // zeros.
  if (from.has_manifest) {
    to.keyed_image_length = from.image_length;
    FromHex(from.image_digest, to.keyed_image_digest);
    to.keyed_image_type = from.image_type;
    to.keyed_security_counter = from.security_counter;
    FromHex(from.device_class, to.keyed_device_class);
    // Zeroed first because sscanf leaves the parts it does not reach unset: "1.2.3+4" gives 1, 2,
    // 3, 4, while "1.2.3" gives 1, 2, 3, 0.
    unsigned parts[4] = {};
    std::sscanf(from.version.c_str(), "%u.%u.%u+%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    for (int i = 0; i < 4; ++i) to.keyed_version[i] = static_cast<std::uint16_t>(parts[i]);
  }
  // Records after the eighth are left out, and the count is the number copied, not the number
  // found.
  to.keyed_record_count = static_cast<std::uint32_t>(std::min<std::size_t>(from.records.size(), 8));
  for (std::uint32_t i = 0; i < to.keyed_record_count; ++i) {
    to.keyed_records[i].algorithm = from.records[i].algorithm;
    // -1 stands for a record without a verdict, which a caller must not read as verified by
    // testing for nonzero.
    to.keyed_records[i].verified =
        from.records[i].verified ? static_cast<std::int16_t>(*from.records[i].verified) : -1;
    FromHex(from.records[i].key_id, to.keyed_records[i].key_id);
  }
}

void Fill(const ImageReport& from, binsign_report& report) {
  binsign_report* to = &report;
  // Whatever is neither ok nor unsigned counts as corrupt. Report has already taken kError out, so
  // it does not end up here.
  to->state = from.state == ImageState::kOk         ? BINSIGN_STATE_OK
              : from.state == ImageState::kUnsigned ? BINSIGN_STATE_UNSIGNED
                                                    : BINSIGN_STATE_CORRUPT;
  // strncpy adds no terminator to a reason that fills the space; the last byte is zero only
  // because the report was cleared by binsign_report_init. Longer reasons are cut.
  std::strncpy(to->reason, from.reason.c_str(), sizeof(to->reason) - 1);
  // From here on, each optional value sets its bit in `fields` along with the value. A zero whose
  // bit is not set means unknown, not zero.
  if (from.file_length) {
    to->fields |= BINSIGN_HAS_FILE_LENGTH;
    to->file_length = *from.file_length;
  }
  if (from.length_field) {
    to->fields |= BINSIGN_HAS_LENGTH_FIELD;
    to->length_field = *from.length_field;
  }
  if (from.unsigned_length) {
    to->fields |= BINSIGN_HAS_UNSIGNED_LENGTH;
    to->unsigned_length = *from.unsigned_length;
  }
  if (from.stored_digest) {
    to->fields |= BINSIGN_HAS_STORED_DIGEST;
    Copy(*from.stored_digest, to->stored_digest);
  }
  if (from.computed_digest) {
    to->fields |= BINSIGN_HAS_COMPUTED_DIGEST;
    Copy(*from.computed_digest, to->computed_digest);
  }
  if (from.slot_size) {
    to->fields |= BINSIGN_HAS_SLOT_SIZE;
    to->slot_size = *from.slot_size;
  }
  // One bit covers the format and both addresses, so an address the check did not give reads as 0
  // even with the bit set.
  if (from.format) {
    to->fields |= BINSIGN_HAS_ADDRESSES;
    to->format = FormatCode(*formats::FormatFromName(*from.format));
    to->base_address = from.base_address.value_or(0);
    to->end_address = from.end_address.value_or(0);
  }
  if (from.keyed) FillKeyed(*from.keyed, report);
}

// Runs `body`, turning whatever it raises into a status.
template <typename Body>
int Guarded(Body&& body) {
  // The callers are C code, which cannot catch C++ exceptions. The handlers run from the specific
  // to the general: bad_alloc and invalid_argument derive from std::exception and would get the
  // wrong status if that handler came first.
  try {
    return body();
  } catch (const SignFailure& failure) {
    switch (failure.kind()) {
      case SignFailure::Kind::kFormat:
        return Failed(BINSIGN_E_FORMAT, failure.what());
      case SignFailure::Kind::kTooLarge:
        return Failed(BINSIGN_E_TOO_LARGE, failure.what());
      case SignFailure::Kind::kSystem:
        errno = failure.error_number();
        return Failed(BINSIGN_E_SYSTEM, failure.what());
      // Leaves the switch for the return below it, which also serves as the answer for a kind
      // without a case.
      case SignFailure::Kind::kRefused:
        break;
    }
    return Failed(BINSIGN_E_REFUSED, failure.what());
  } catch (const ToolError& error) {
    // BINSIGN_E_SYSTEM goes with a nonzero errno, so EIO stands in when the error carries no
    // number.
    errno = error.error_number() != 0 ? error.error_number() : EIO;
    return Failed(BINSIGN_E_SYSTEM, std::string(error.message()));
  } catch (const std::bad_alloc&) {
    return Failed(BINSIGN_E_MEMORY, "out of memory");
  } catch (const std::invalid_argument& error) {
    return Failed(BINSIGN_E_ARGUMENT, error.what());
  } catch (const std::exception& error) {
    // An exception can also mark a finished job: when the manifest was written out to be signed
    // elsewhere, the signing stops by raising, and the call counts as a success.
    if (keys::IsManifestEmitted(error)) return Succeeded();
    return Failed(BINSIGN_E_REFUSED, error.what());
  }
}

}  // namespace
}  // namespace binsign

using binsign::Failed;
using binsign::Guarded;
namespace keys = binsign::keys;

extern "C" {

// These are also the values used when a function is given null options, since ReadOptions starts
// from them. Zeroing leaves the has_ flags off and the text options null.
void binsign_options_init(binsign_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof(*options));
  options->size = sizeof(*options);
  options->fill = 0xFF;
  options->wait_seconds = 60;
  options->max_gap = binsign::formats::kDefaultMaxGap;
}

// Sets `size`, which binsign_sign_file and binsign_sign_buffer check before they write, so a
// caller must run this or set `size` itself before passing a result.
void binsign_result_init(binsign_result* result) {
  if (result == nullptr) return;
  std::memset(result, 0, sizeof(*result));
  result->size = sizeof(*result);
}

// Besides setting `size`, which the verify functions check, the zeroing is relied on by the code
// that fills a report: `fields` gets its bits by OR.
void binsign_report_init(binsign_report* report) {
  if (report == nullptr) return;
  std::memset(report, 0, sizeof(*report));
  report->size = sizeof(*report);
}

int binsign_sign_file(const char* input, const char* output, const binsign_options* options,
                      binsign_result* result) {
  if (input == nullptr) return Failed(BINSIGN_E_ARGUMENT, "no input path");
  // The whole struct is required here, unlike options and reports, where a shorter one is
  // accepted.
  if (result != nullptr && result->size < sizeof(binsign_result)) {
    return Failed(BINSIGN_E_ARGUMENT, "binsign_result.size is too small");
  }
  return Guarded([&] {
    binsign::SignRequest request;
    binsign::LockWait wait;
    if (auto problem = binsign::Translate(options, request.image, request.output_format, wait);
        !problem.empty()) {
      return Failed(BINSIGN_E_ARGUMENT, problem);
    }
    keys::SigningOptions signing;
    if (auto problem = binsign::KeyOptions(options, signing); !problem.empty()) {
      return Failed(BINSIGN_E_ARGUMENT, problem);
    }
    // With no key option given, `seal` stays unset and the file is signed without that step.
    if (signing.any()) {
      // A library says nothing on its own: no warning for a key file that
      // others can read (the tools give it).
      request.seal = keys::MakeSealStep(signing, [](const std::string&) {});
    }
    request.input = input;
    if (output != nullptr) {
      request.output = output;
    } else if (request.output_format) {
      // Reached only when no output path was given, where a separate output format would have
      // nothing to apply to.
      return Failed(BINSIGN_E_ARGUMENT, "output_format names the format of an output");
    }
    // Cleared only after the arguments have passed. If SignFile then raises, the result holds
    // zeros rather than the values of an earlier call; that includes the success in which only a
    // manifest was written.
    if (result != nullptr) binsign_result_init(result);
    binsign::Fill(binsign::SignFile(request, wait), result);
    return binsign::Succeeded();
  });
}

// Returns 0 when there is no size to give: a null pointer with a nonzero size, or a signed length
// too big for the length field. The text of binsign_last_error is not changed.
size_t binsign_signed_size(const void* data, size_t size) {
  if (data == nullptr && size != 0) return 0;
  const binsign::SignPlan plan =
      binsign::PlanBuffer({static_cast<const std::uint8_t*>(data), size});
  return plan.FitsLengthField() ? static_cast<size_t>(plan.signed_length) : 0;
}

int binsign_sign_buffer(const void* data, size_t size, void* out, size_t capacity,
                        size_t* signed_size, binsign_result* result) {
  // A null pointer is accepted with a size of 0, so `out` may be null with a capacity of 0 to ask
  // only for the size.
  if ((data == nullptr && size != 0) || (out == nullptr && capacity != 0)) {
    return Failed(BINSIGN_E_ARGUMENT, "a null buffer");
  }
  if (result != nullptr && result->size < sizeof(binsign_result)) {
    return Failed(BINSIGN_E_ARGUMENT, "binsign_result.size is too small");
  }
  if (size == 0) return Failed(BINSIGN_E_REFUSED, "an empty image");
  const std::span<const std::uint8_t> input(static_cast<const std::uint8_t*>(data), size);
  const binsign::SignPlan plan = binsign::PlanBuffer(input);
  if (!plan.FitsLengthField()) {
    return Failed(BINSIGN_E_TOO_LARGE,
                  "too large to sign: the signed length would not fit the 32-bit length field");
  }
  // Set before the capacity is compared, so a caller that gets BINSIGN_E_BUFFER knows how much to
  // allocate for a second call.
  if (signed_size != nullptr) *signed_size = plan.signed_length;
  if (capacity < plan.signed_length) {
    return Failed(BINSIGN_E_BUFFER, "the output buffer holds " + std::to_string(capacity) +
                                        " bytes; the signed image needs " +
                                        std::to_string(plan.signed_length));
  }
  // The output span is exactly signed_length bytes, not the whole capacity; the comparison above
  // makes sure that it fits.
  const binsign::sha1::Digest digest =
      binsign::SignBuffer(input, plan, {static_cast<std::uint8_t*>(out), plan.signed_length});
  if (result != nullptr) {
    // A buffer carries no addresses, so it is reported as a plain binary with base 0.
    result->format = BINSIGN_FORMAT_BIN;
    result->base = 0;
    result->signed_length = plan.signed_length;
    binsign::Copy(digest, result->digest);
  }
  return binsign::Succeeded();
}

int binsign_verify_file(const char* path, const binsign_options* options, int slot,
                        binsign_report* report) {
  if (path == nullptr || report == nullptr) return Failed(BINSIGN_E_ARGUMENT, "a null argument");
  if (report->size < binsign::kReportSize) {
    return Failed(BINSIGN_E_ARGUMENT, "binsign_report.size is too small");
  }
  return Guarded([&] {
    binsign::formats::ImageOptions image;
    // Translate needs a place for the output format. It plays no part in a check, yet an invalid
    // output_format in the options still fails the call.
    std::optional<binsign::formats::Format> unused;
    binsign::LockWait wait;
    if (auto problem = binsign::Translate(options, image, unused, wait); !problem.empty()) {
      return Failed(BINSIGN_E_ARGUMENT, problem);
    }
    // Set after Translate, which fills other fields of the same rules.
    image.rules.verifying = true;
    // Must stay inside Guarded, since PublicKeys raises on a null path.
    const binsign::KeyedInspector inspect =
        binsign::keys::MakeVerifyInspector(binsign::PublicKeys(options));
    return binsign::Report(binsign::CheckFile(path, image, slot != 0, true, wait,
                                              binsign::sha1::ActiveBackend(), inspect),
                           report);
  });
}

// Takes no options, so there is no way to pass public keys, a fill or a range here;
// binsign_verify_file has them.
int binsign_verify_buffer(const void* data, size_t size, int slot, binsign_report* report) {
  if ((data == nullptr && size != 0) || report == nullptr) {
    return Failed(BINSIGN_E_ARGUMENT, "a null argument");
  }
  if (report->size < binsign::kReportSize) {
    return Failed(BINSIGN_E_ARGUMENT, "binsign_report.size is too small");
  }
  return Guarded([&] {
    return binsign::Report(
        binsign::VerifyBuffer({static_cast<const std::uint8_t*>(data), size}, slot != 0, true),
        report);
  });
}

// Never null: empty after a success. The pointer leads into this thread's string, so a caller must
// copy the text before its next call that sets or clears the error.
const char* binsign_last_error(void) { return binsign::last_error.c_str(); }

// Depends on the number alone and returns string literals, which stay valid for the whole run; the
// details of a particular failure are in binsign_last_error.
const char* binsign_status_text(int status) {
  switch (status) {
    case BINSIGN_OK:
      return "success";
    case BINSIGN_E_ARGUMENT:
      return "invalid argument";
    case BINSIGN_E_FORMAT:
      return "malformed file";
    case BINSIGN_E_TOO_LARGE:
      return "image too large";
    case BINSIGN_E_REFUSED:
      return "request refused";
    case BINSIGN_E_SYSTEM:
      return "system error";
    case BINSIGN_E_BUFFER:
      return "buffer too small";
    case BINSIGN_E_MEMORY:
      return "out of memory";
    default:
      return "unknown status";
  }
}

// Two steps are needed: # does not expand its argument, so one macro alone would give the text
// "BINSIGN_VERSION_MAJOR". The outer macro expands the name first, and 1, 2 and 0 are then joined
// with the dots into "1.2.0".
#define BINSIGN_TEXT_OF(x) #x
#define BINSIGN_TEXT(x) BINSIGN_TEXT_OF(x)
static_assert(std::string_view(BINSIGN_VERSION) ==
                  BINSIGN_TEXT(BINSIGN_VERSION_MAJOR) "." BINSIGN_TEXT(
                      BINSIGN_VERSION_MINOR) "." BINSIGN_TEXT(BINSIGN_VERSION_PATCH),
              "the header's version macros must be the project's version");

const char* binsign_version(void) { return BINSIGN_VERSION; }

}  // extern "C"
