/*
 * Writes output lines and the report of an unhandled error, both with CR LF endings. PrintLine
 * builds its line in a string and turns a failed write into DiskFullError. ReportUnhandled gathers
 * its text in a ReportBuffer and sends it with one write, whose result it ignores.
 */
#include "signer/console.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "signer/platform.h"

namespace binsign {
namespace {

// The report is built in a fixed buffer: it must come out even when memory
// is exhausted. Texts that do not fit are cut.
class ReportBuffer {
 public:
  void Append(std::string_view text) {
    // size_ never passes the buffer's size, so the subtraction cannot wrap; once full, take is 0.
    const std::size_t take = std::min(text.size(), sizeof text_ - size_);
    std::copy_n(text.data(), take, text_ + size_);
    size_ += take;
  }
  void AppendAddress(std::uintptr_t address) {
    // Sixteen hex digits and the terminating zero: 255 prints as 00000000000000FF.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(address));
    Append(digits);
  }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[2048];
  std::size_t size_ = 0;
};

}  // namespace

void Console::PrintLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  if (!platform::WriteWhole(out_fd_, line)) throw DiskFullError();
}

void Console::ReportUnhandled(const ToolError& error) const {
  const auto addresses = error.addresses();
  // The first address appears twice, in the heading and below the message, so the loop starts at
  // 1; with no addresses, 0 is shown.
  const std::uintptr_t raised = addresses.empty() ? 0 : addresses.front();
  ReportBuffer report;
  report.Append("An unhandled exception occurred at $");
  report.AppendAddress(raised);
  report.Append(":\r\n");
  report.Append(error.kind());
  report.Append(": ");
  report.Append(error.message());
  report.Append("\r\n  $");
  report.AppendAddress(raised);
  report.Append("\r\n");
  for (std::size_t i = 1; i < addresses.size(); ++i) {
    report.Append("  $");
    report.AppendAddress(addresses[i]);
    report.Append("\r\n");
  }
  report.Append("\r\n");
  platform::WriteWhole(err_fd_, report.text());
}

}  // namespace binsign
