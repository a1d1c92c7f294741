// binsign._binsign: the library's functions for the package's Python
// layer (binsign/_api.py), which checks the arguments, gives the functions
// their signatures and makes the results; paths come and go as bytes, as
// the system holds them. Failures are raised as the exceptions
// binsign/_errors.py makes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/image_options.h"
#include "keys/tool_options.h"
#include "library/check_file.h"
#include "library/memory_images.h"
#include "library/sign_file.h"
#include "sha1/hex.h"
#include "signer/platform.h"
#include "signer/tool_error.h"
#include "verify/verify_output.h"

#ifndef BINSIGN_VERSION
#define BINSIGN_VERSION "unknown"
#endif

namespace py = pybind11;

namespace binsign::python {
namespace {

// Below this many bytes the GIL is kept: letting it go costs more than
// hashing the image.
constexpr std::size_t kReleaseGilFrom = 64 * 1024;

py::bytes Bytes(const sha1::Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

py::bytes PathBytes(const std::string& path) { return {path.data(), path.size()}; }

// What a refusal of separate regions needs for its hint, or None.
py::object RangeHint(const std::optional<formats::RangeHint>& hint) {
  if (!hint) return py::none();
  py::list regions;
  for (const formats::Region& region : hint->regions) {
    regions.append(py::make_tuple(region.start, region.end));
  }
  return py::make_tuple(regions, hint->max_gap, hint->signed_end, hint->verifying);
}

const char* KindName(SignFailure::Kind kind) {
  switch (kind) {
    case SignFailure::Kind::kSystem:
      return "system";
    case SignFailure::Kind::kFormat:
      return "format";
    case SignFailure::Kind::kTooLarge:
      return "too_large";
    case SignFailure::Kind::kRefused:
      break;
  }
  return "refused";
}

// Raises the package's exception, made by binsign._errors, for a refusal
// or failure of `path`.
[[noreturn]] void Raise(const std::string& path, SignFailure::Kind kind, const std::string& reason,
                        int error_number,
                        const std::optional<formats::RangeHint>& hint = std::nullopt) {
  const py::object error =
      py::module_::import("binsign._errors")
          .attr("_failure")(KindName(kind), reason, PathBytes(path), error_number, RangeHint(hint));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// The arguments come checked and converted by the package's Python layer;
// a value the command line's rules still refuse is a ValueError.
void SetOption(formats::ImageOptions& options, const char* option, const std::string& value) {
  if (std::string problem = formats::SetImageOption(option, value, options); !problem.empty()) {
    throw py::value_error(problem);
  }
}

void SetNumber(formats::ImageOptions& options, const char* option,
               const std::optional<std::uint64_t>& value) {
  if (value) SetOption(options, option, std::to_string(*value));
}

using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

formats::ImageOptions Options(const Range& range, unsigned fill,
                              const std::optional<std::uint64_t>& base,
                              const std::optional<std::uint64_t>& max_gap,
                              const std::optional<std::uint64_t>& end,
                              const std::optional<std::string>& input_format) {
  formats::ImageOptions options;
  SetNumber(options, "--fill", fill);
  SetNumber(options, "--base", base);
  SetNumber(options, "--max-gap", max_gap);
  SetNumber(options, "--end", end);
  if (range) {
    SetOption(options, "--range",
              std::to_string(range->first) + ":" + std::to_string(range->second));
  }
  if (input_format) SetOption(options, "--input-format", *input_format);
  return options;
}

// (path written, format, base, signed length, digest)
py::object Sign(const std::string& path, const std::optional<std::string>& output,
                const Range& range, unsigned fill, const std::optional<std::uint64_t>& base,
                const std::optional<std::uint64_t>& max_gap,
                const std::optional<std::uint64_t>& end,
                const std::optional<std::string>& input_format,
                const std::optional<std::string>& format,
                const std::vector<std::pair<std::string, std::string>>& key_options) {
  SignRequest request;
  if (!key_options.empty()) {
    keys::SigningOptions signing;
    for (const auto& [name, value] : key_options) {
      if (std::string problem = keys::SetSigningOption(name, value, signing); !problem.empty()) {
        throw py::value_error(problem);
      }
    }
    try {
      // Warnings (a key file others can read) go where Python's go.
      request.seal = keys::MakeSealStep(signing, [](const std::string& line) {
        py::module_::import("warnings").attr("warn")(line);
      });
    } catch (const std::exception& error) {
      Raise(path, SignFailure::Kind::kRefused, error.what(), 0);
    }
  }
  request.input = path;
  request.image = Options(range, fill, base, max_gap, end, input_format);
  request.output = output;
  if (format) {
    request.output_format = formats::FormatFromName(*format);
    if (!request.output_format || *request.output_format == formats::Format::kElf) {
      throw py::value_error("format=" + *format + " is not one of 'bin', 'ihex', 'hex', 'srec'");
    }
  }
  const std::string& written = output ? *output : path;
  SignResult result;
  try {
    py::gil_scoped_release unlocked;
    result = SignFile(request, LockWait{});
  } catch (const SignFailure& failure) {
    // An output's failure names the output first: OSError names it apart.
    std::string reason = failure.what();
    if (failure.about_output() && reason.starts_with(written + ": ")) {
      reason.erase(0, written.size() + 2);
    }
    Raise(failure.about_output() ? written : path, failure.kind(), reason, failure.error_number(),
          failure.range_hint());
  } catch (const ToolError& error) {
    Raise(path, SignFailure::Kind::kSystem, std::string(error.message()),
          error.error_number() != 0 ? error.error_number() : EIO);
  } catch (const std::exception& error) {
    // Only the manifest was asked for: it is written, nothing signed.
    if (keys::IsManifestEmitted(error)) return py::none();
    throw;
  }
  return py::make_tuple(PathBytes(written), std::string(formats::FormatName(result.format)),
                        result.base, result.signed_length, Bytes(result.digest));
}

// The caller's bytes, without a copy: anything with the buffer protocol.
class Borrowed {
 public:
  explicit Borrowed(const py::object& data) {
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~Borrowed() { PyBuffer_Release(&view_); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

py::bytes SignBytes(const py::object& data) {
  const Borrowed borrowed(data);
  const std::span<const std::uint8_t> input = borrowed.bytes();
  if (input.empty()) Raise("<bytes>", SignFailure::Kind::kRefused, "an empty image", 0);
  const SignPlan plan = PlanBuffer(input);
  if (!plan.FitsLengthField()) {
    Raise("<bytes>", SignFailure::Kind::kTooLarge,
          "too large to sign: the signed length would not fit the 32-bit length field", 0);
  }
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(plan.signed_length));
  if (out == nullptr) throw py::error_already_set();
  py::bytes result = py::reinterpret_steal<py::bytes>(out);
  const std::span<std::uint8_t> target(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out)),
                                       plan.signed_length);
  platform::AdviseLargeBuffer(target);
  if (input.size() >= kReleaseGilFrom) {
    py::gil_scoped_release unlocked;
    SignBuffer(input, plan, target);
  } else {
    SignBuffer(input, plan, target);
  }
  return result;
}

// The report as binsign-verify --json gives it.
std::string VerifyBytes(const py::object& data, bool slot) {
  const Borrowed borrowed(data);
  const std::span<const std::uint8_t> input = borrowed.bytes();
  ImageReport report;
  if (input.size() >= kReleaseGilFrom) {
    py::gil_scoped_release unlocked;
    report = VerifyBuffer(input, slot, true);
  } else {
    report = VerifyBuffer(input, slot, true);
  }
  return JsonLine("<bytes>", report);
}

// (path, the report as binsign-verify --json gives it)
py::tuple Verify(const std::string& path, bool slot, const Range& range, unsigned fill,
                 const std::optional<std::uint64_t>& base,
                 const std::optional<std::uint64_t>& max_gap,
                 const std::optional<std::uint64_t>& end,
                 const std::optional<std::string>& input_format,
                 const std::vector<std::string>& public_keys) {
  formats::ImageOptions options = Options(range, fill, base, max_gap, end, input_format);
  options.rules.verifying = true;
  KeyedInspector inspect;
  try {
    inspect = keys::MakeVerifyInspector(public_keys);
  } catch (const std::exception& error) {
    Raise(public_keys.empty() ? path : public_keys.front(), SignFailure::Kind::kRefused,
          error.what(), 0);
  }
  ImageReport report;
  {
    py::gil_scoped_release unlocked;
    report = CheckFile(path, options, slot, true, LockWait{}, sha1::ActiveBackend(), inspect);
  }
  if (report.state == ImageState::kError) {
    const SignFailure::Kind kind = report.error_number != 0 ? SignFailure::Kind::kSystem
                                   : report.range_hint      ? SignFailure::Kind::kRefused
                                                            : SignFailure::Kind::kFormat;
    Raise(path, kind, report.reason, report.error_number, report.range_hint);
  }
  return py::make_tuple(PathBytes(path), JsonLine(path, report));
}

}  // namespace
}  // namespace binsign::python

PYBIND11_MODULE(_binsign, module) {
  using namespace binsign::python;
  module.doc() =
      "The library's functions behind the binsign package, which checks their arguments.";
  module.attr("__version__") = BINSIGN_VERSION;
  module.def("sign", &Sign);
  module.def("sign_bytes", &SignBytes);
  module.def("verify", &Verify);
  module.def("verify_bytes", &VerifyBytes);
}
