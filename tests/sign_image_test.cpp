// The signing sequence over a file that fails on demand: every failed write
// or sync must put the image back exactly as it was found and say so, and a
// failed read must end the run before anything is written.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "faulty_image.h"
#include "refused_allocations.h"
#include "signer/console.h"
#include "signer/run_tool.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

// Standard output and error of a run, captured in memory files.
class CapturedConsole {
 public:
  CapturedConsole()
      : out_(::memfd_create("out", 0)), err_(::memfd_create("err", 0)), console_(out_, err_) {}
  ~CapturedConsole() {
    ::close(out_);
    ::close(err_);
  }
  Console& console() { return console_; }
  std::string out() const { return Read(out_); }
  std::string err() const { return Read(err_); }

 private:
  static std::string Read(int fd) {
    std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    ::pread(fd, text.data(), text.size(), 0);
    return text;
  }
  int out_;
  int err_;
  Console console_;
};

Bytes Pattern(std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return out;
}

struct RunOutput {
  int status;
  std::string out;
  std::string err;
};

RunOutput SignWithFaults(Bytes& image, Faults faults) {
  CapturedConsole captured;
  const int status =
      RunTool({"/usr/bin/binsign", "fw.bin"}, captured.console(),
              [&](const std::string&) { return std::make_unique<FaultyImage>(image, faults); });
  return {status, captured.out(), captured.err()};
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

const std::pair<const char*, Bytes> kImages[] = {
    {"unsigned 100", Pattern(100)},
    {"short 10", Pattern(10)},
    {"short 34", Pattern(34)},
};

Bytes SignedCopy(const Bytes& image) {
  Bytes signed_image = image;
  EXPECT_EQ(SignWithFaults(signed_image, {}).status, kExitSigned);
  return signed_image;
}

TEST(SignImageFaults, FailedWriteOrSyncRestoresTheImageAndSaysSo) {
  const struct {
    const char* fault;
    Faults faults;
  } kFaults[] = {
      {"first write fails", {.fail_write = 0}},
      {"first write is short", {.fail_write = 0, .short_write = true}},
      {"second write fails", {.fail_write = 1}},
      {"second write is short", {.fail_write = 1, .short_write = true}},
      {"sync fails", {.fail_sync = 0}},
  };
  std::vector<std::pair<std::string, Bytes>> images(std::begin(kImages), std::end(kImages));
  // Re-signing overwrites the old trailer in place: it must come back too.
  images.emplace_back("signed 136", SignedCopy(Pattern(100)));
  images.emplace_back("signed short 72", SignedCopy(Pattern(5)));
  for (const auto& [image_name, original] : images) {
    for (const auto& fault : kFaults) {
      Bytes image = original;
      const RunOutput run = SignWithFaults(image, fault.faults);
      const std::string where = image_name + ", " + fault.fault;
      const auto lines = SplitLines(run.out);
      // A short image is one write, so a fault on the second write never fires.
      if (fault.faults.fail_write == 1 && run.status == kExitSigned) {
        EXPECT_EQ(lines.size(), 8U) << where;
        continue;
      }
      EXPECT_EQ(image, original) << where;
      EXPECT_EQ(run.status, kExitNotSigned) << where;
      ASSERT_EQ(lines.size(), 9U) << where << "\n" << run.out;
      EXPECT_EQ(lines[1].substr(0, 5), "H0 = ") << where;
      EXPECT_EQ(lines[6], "Can not write file \"fw.bin\"!") << where;
      EXPECT_EQ(lines[7], "Some error...") << where;
      EXPECT_EQ(run.err, "") << where;
    }
  }
}

TEST(SignImageFaults, FailedReadEndsTheRunBeforeAnyWrite) {
  for (const auto& [image_name, original] : kImages) {
    for (int read = 0; read < 3; ++read) {
      Bytes image = original;
      const RunOutput run = SignWithFaults(image, {.fail_read = read});
      if (run.status == kExitSigned) continue;  // fewer reads than that
      EXPECT_EQ(run.status, kExitUnhandledError) << image_name << " read " << read;
      EXPECT_EQ(image, original) << image_name << " read " << read;
      // The digest lines may have been printed; nothing after them is.
      const auto lines = SplitLines(run.out);
      EXPECT_TRUE(lines.size() == 1 || lines.size() == 6) << run.out;
      EXPECT_NE(run.err.find("\r\nEInOutError: "), std::string::npos) << run.err;
    }
  }
}

// Whatever escapes the flow ends in the report and status 217, never in an
// abort. Exhausted memory must be reported without allocating: with every
// allocation failing, the report still comes out whole.
TEST(RunToolErrors, EveryExceptionEndsInTheReport) {
  const struct {
    const char* name;
    std::function<void()> raise;
    const char* kind_and_message;
  } kCases[] = {
      {"runtime_error", [] { throw std::runtime_error("boom"); }, "Exception: boom"},
      {"not a std::exception", [] { throw 42; }, "Exception: unknown exception"},
      {"out of memory",
       [] {
         testing::RefuseAllocationsFrom(0);
         throw std::bad_alloc();
       },
       "EOutOfMemory: Out of memory"},
  };
  for (const auto& c : kCases) {
    CapturedConsole captured;
    int status = -1;
    EXPECT_NO_THROW(status = RunTool({"/usr/bin/binsign", "fw.bin"}, captured.console(),
                                     [&](const std::string&) -> std::unique_ptr<ImageFile> {
                                       c.raise();
                                       return nullptr;
                                     }))
        << c.name;
    testing::RefuseAllocationsFrom(testing::kAllowEveryAllocation);
    EXPECT_EQ(status, kExitUnhandledError) << c.name;
    const auto lines = SplitLines(captured.err());
    ASSERT_GE(lines.size(), 4U) << c.name << "\n" << captured.err();
    EXPECT_EQ(lines[0].rfind("An unhandled exception occurred at $", 0), 0U) << c.name;
    EXPECT_EQ(lines[1], c.kind_and_message) << c.name;
    EXPECT_TRUE(lines.back().empty()) << c.name;
  }
}

}  // namespace
}  // namespace binsign
