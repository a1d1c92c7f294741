// binsign._binsign: the library's functions for Python. The package's
// __init__ re-exports them; the exception classes are the package's own.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "formats/image_options.h"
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

struct SignedFile {
  std::string path;
  SignResult result;
};

struct Verified {
  std::string path;
  ImageReport report;
};

py::bytes Bytes(const sha1::Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

py::object BytesOrNone(const std::optional<sha1::Digest>& digest) {
  return digest ? py::object(Bytes(*digest)) : py::none();
}

py::object HexOrNone(const std::optional<sha1::Digest>& digest) {
  return digest ? py::object(py::str(Hex(*digest))) : py::none();
}

// Raises the package's exception for a refusal or failure of `path`.
[[noreturn]] void Raise(const std::string& path, SignFailure::Kind kind, const std::string& reason,
                        int error_number) {
  const py::module_ errors = py::module_::import("binsign._errors");
  py::object error;
  switch (kind) {
    case SignFailure::Kind::kSystem:
      // OSError picks its subclass (FileNotFoundError, ...) from the errno.
      error = py::reinterpret_borrow<py::object>(PyExc_OSError)(error_number, reason, path);
      break;
    case SignFailure::Kind::kFormat:
      error = errors.attr("FormatError")(reason, path);
      break;
    case SignFailure::Kind::kTooLarge:
      error = errors.attr("ImageTooLargeError")(reason, path);
      break;
    case SignFailure::Kind::kRefused:
      error = errors.attr("Error")(reason, path);
      break;
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

std::string PathText(const std::filesystem::path& path) { return path.string(); }

// A keyword's value as the command-line option of the same name takes it.
void SetOption(formats::ImageOptions& options, const char* option, const std::string& value) {
  if (std::string problem = formats::SetImageOption(option, value, options); !problem.empty()) {
    throw py::value_error(problem);
  }
}

void SetNumber(formats::ImageOptions& options, const char* option,
               const std::optional<std::uint64_t>& value) {
  if (value) SetOption(options, option, std::to_string(*value));
}

// range: "START:END" or a (start, end) pair.
void SetRange(formats::ImageOptions& options, const py::object& range) {
  if (range.is_none()) return;
  if (py::isinstance<py::str>(range)) {
    SetOption(options, "--range", range.cast<std::string>());
    return;
  }
  const auto pair = range.cast<std::pair<std::uint64_t, std::uint64_t>>();
  SetOption(options, "--range", std::to_string(pair.first) + ":" + std::to_string(pair.second));
}

formats::ImageOptions Options(const py::object& range, unsigned fill,
                              const std::optional<std::uint64_t>& base,
                              const std::optional<std::uint64_t>& max_gap,
                              const std::optional<std::uint64_t>& end,
                              const std::optional<std::string>& input_format) {
  formats::ImageOptions options;
  if (fill > 0xFF) throw py::value_error("fill must be 0 to 255, not " + std::to_string(fill));
  options.fill = static_cast<std::uint8_t>(fill);
  SetNumber(options, "--base", base);
  SetNumber(options, "--max-gap", max_gap);
  SetNumber(options, "--end", end);
  SetRange(options, range);
  if (input_format) SetOption(options, "--input-format", *input_format);
  return options;
}

SignedFile Sign(const std::filesystem::path& path,
                const std::optional<std::filesystem::path>& output, const py::object& range,
                unsigned fill, const std::optional<std::uint64_t>& base,
                const std::optional<std::uint64_t>& max_gap,
                const std::optional<std::uint64_t>& end, const std::optional<std::string>& format,
                const std::optional<std::string>& input_format) {
  SignRequest request;
  request.input = PathText(path);
  request.image = Options(range, fill, base, max_gap, end, input_format);
  if (output) request.output = PathText(*output);
  if (format) {
    request.output_format = formats::FormatFromName(*format);
    if (!request.output_format || *request.output_format == formats::Format::kElf) {
      throw py::value_error("invalid format '" + *format + "': ihex, srec or bin");
    }
    if (!output) {
      throw py::value_error(
          "format names the format of the output; files signed in place keep theirs");
    }
  }
  const std::string& shown = output ? *request.output : request.input;
  try {
    py::gil_scoped_release unlocked;
    return {shown, SignFile(request, LockWait{})};
  } catch (const SignFailure& failure) {
    Raise(failure.kind() == SignFailure::Kind::kSystem ? request.input : shown, failure.kind(),
          failure.what(), failure.error_number());
  } catch (const ToolError& error) {
    Raise(request.input, SignFailure::Kind::kSystem, std::string(error.message()),
          error.error_number() != 0 ? error.error_number() : EIO);
  }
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

Verified VerifyBytes(const py::object& data, bool slot) {
  const Borrowed borrowed(data);
  const std::span<const std::uint8_t> input = borrowed.bytes();
  if (input.size() >= kReleaseGilFrom) {
    py::gil_scoped_release unlocked;
    return {"<bytes>", VerifyBuffer(input, slot, true)};
  }
  return {"<bytes>", VerifyBuffer(input, slot, true)};
}

Verified Verify(const std::filesystem::path& path, bool slot, const py::object& range,
                unsigned fill, const std::optional<std::uint64_t>& base,
                const std::optional<std::uint64_t>& max_gap,
                const std::optional<std::uint64_t>& end,
                const std::optional<std::string>& input_format) {
  formats::ImageOptions options = Options(range, fill, base, max_gap, end, input_format);
  options.rules.verifying = true;
  const std::string text = PathText(path);
  ImageReport report;
  {
    py::gil_scoped_release unlocked;
    report = CheckFile(text, options, slot, true, LockWait{});
  }
  if (report.state == ImageState::kError) {
    Raise(text, report.error_number != 0 ? SignFailure::Kind::kSystem : SignFailure::Kind::kFormat,
          report.reason, report.error_number);
  }
  return {text, std::move(report)};
}

template <typename T>
py::object OrNone(const std::optional<T>& value) {
  return value ? py::cast(*value) : py::none();
}

}  // namespace
}  // namespace binsign::python

PYBIND11_MODULE(_binsign, module) {
  using namespace binsign;
  using namespace binsign::python;
  module.doc() = "Sign and check firmware images: the functions behind the binsign package.";
  module.attr("__version__") = BINSIGN_VERSION;

  py::class_<SignedFile>(module, "SignResult",
                         "What sign() wrote: the file, its format, the signed image's base "
                         "address and length, and its SHA-1 digest.")
      .def_property_readonly("path", [](const SignedFile& s) { return s.path; })
      .def_property_readonly(
          "format",
          [](const SignedFile& s) { return std::string(formats::FormatName(s.result.format)); },
          "'bin', 'ihex', 'srec' or 'elf'")
      .def_property_readonly("base", [](const SignedFile& s) { return s.result.base; })
      .def_property_readonly("signed_length",
                             [](const SignedFile& s) { return s.result.signed_length; })
      .def_property_readonly("digest", [](const SignedFile& s) { return Bytes(s.result.digest); })
      .def_property_readonly("digest_hex", [](const SignedFile& s) { return Hex(s.result.digest); })
      .def("__repr__", [](const SignedFile& s) {
        return "SignResult(path=" + py::repr(py::str(s.path)).cast<std::string>() + ", format='" +
               std::string(formats::FormatName(s.result.format)) +
               "', base=" + formats::HexAddress(s.result.base) +
               ", signed_length=" + std::to_string(s.result.signed_length) + ", digest_hex='" +
               Hex(s.result.digest) + "')";
      });

  py::class_<Verified>(module, "VerifyResult",
                       "What a check found, with the fields of binsign-verify --json. True "
                       "only when every check passed.")
      .def_property_readonly("ok",
                             [](const Verified& v) { return v.report.state == ImageState::kOk; })
      .def("__bool__", [](const Verified& v) { return v.report.state == ImageState::kOk; })
      .def_property_readonly(
          "state", [](const Verified& v) { return std::string(StateName(v.report.state)); },
          "'ok', 'unsigned' or 'corrupt'")
      .def_property_readonly("reason",
                             [](const Verified& v) {
                               return v.report.state == ImageState::kOk
                                          ? py::none()
                                          : py::object(py::str(v.report.reason));
                             })
      .def_property_readonly("path", [](const Verified& v) { return v.path; })
      .def_property_readonly("file_length",
                             [](const Verified& v) { return OrNone(v.report.file_length); })
      .def_property_readonly("length_field",
                             [](const Verified& v) { return OrNone(v.report.length_field); })
      .def_property_readonly("unsigned_length",
                             [](const Verified& v) { return OrNone(v.report.unsigned_length); })
      .def_property_readonly("stored_digest",
                             [](const Verified& v) { return BytesOrNone(v.report.stored_digest); })
      .def_property_readonly(
          "computed_digest",
          [](const Verified& v) { return BytesOrNone(v.report.computed_digest); })
      .def_property_readonly("stored_digest_hex",
                             [](const Verified& v) { return HexOrNone(v.report.stored_digest); })
      .def_property_readonly("computed_digest_hex",
                             [](const Verified& v) { return HexOrNone(v.report.computed_digest); })
      .def_property_readonly("slot_size",
                             [](const Verified& v) { return OrNone(v.report.slot_size); })
      .def_property_readonly("format", [](const Verified& v) { return OrNone(v.report.format); })
      .def_property_readonly("base_address",
                             [](const Verified& v) { return OrNone(v.report.base_address); })
      .def_property_readonly("end_address",
                             [](const Verified& v) { return OrNone(v.report.end_address); })
      .def(
          "as_dict",
          [](const Verified& v) {
            return py::module_::import("json").attr("loads")(JsonLine(v.path, v.report));
          },
          "The object binsign-verify --json prints for the file.")
      .def("__repr__", [](const Verified& v) {
        return "VerifyResult(state='" + std::string(StateName(v.report.state)) + "'" +
               (v.report.state == ImageState::kOk
                    ? std::string()
                    : ", reason=" + py::repr(py::str(v.report.reason)).cast<std::string>()) +
               ")";
      });

  module.def("sign", &Sign, py::arg("path"), py::arg("output") = py::none(), py::kw_only(),
             py::arg("range") = py::none(), py::arg("fill") = 0xFF, py::arg("base") = py::none(),
             py::arg("max_gap") = py::none(), py::arg("end") = py::none(),
             py::arg("format") = py::none(), py::arg("input_format") = py::none(),
             R"(Sign a file in place, or into `output`, as binsign-image does.

A raw binary, Intel HEX, S-record or ELF file (told by its content, or by
`input_format`); `output` is written in the format its name says (.bin, .hex,
.srec, ...) or `format` ('bin', 'ihex', 'srec'). `range` is 'START:END' or
(start, end), the window the signed image lies in; `fill`, `base`, `max_gap`
and `end` are binsign-image's options of the same names.

Returns a SignResult. Raises FormatError, ImageTooLargeError, Error for
other refusals, and OSError for the system's errors; a refused file is left
as it was.)");
  module.def("sign_bytes", &SignBytes, py::arg("data"),
             R"(The signed image of a raw image held in memory, as new bytes.

`data` is any bytes-like object (bytes, bytearray, memoryview, mmap); it is
read in place and left as it is. An earlier trailer is replaced.)");
  module.def("verify_bytes", &VerifyBytes, py::arg("data"), py::kw_only(), py::arg("slot") = false,
             R"(Check a raw image held in memory; returns a VerifyResult.

With `slot`, `data` is a slot read back from a device: the image is its
first L bytes (L from the length field) and the rest is not looked at.)");
  module.def("verify", &Verify, py::arg("path"), py::kw_only(), py::arg("slot") = false,
             py::arg("range") = py::none(), py::arg("fill") = 0xFF, py::arg("base") = py::none(),
             py::arg("max_gap") = py::none(), py::arg("end") = py::none(),
             py::arg("input_format") = py::none(),
             R"(Check a file in any format, as binsign-verify does; returns a VerifyResult.

A file that cannot be read raises OSError; a malformed HEX, S-record or ELF
file raises FormatError.)");
}
