#include "signer/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace binsign {
namespace {

bool WriteWhole(int fd, const std::string& bytes) {
  for (;;) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    return written == static_cast<ssize_t>(bytes.size());
  }
}

std::string AddressText(std::uintptr_t address) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(address));
  return text;
}

}  // namespace

void Console::PrintLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  if (!WriteWhole(out_fd_, line)) throw DiskFullError();
}

void Console::ReportUnhandled(const ToolError& error) {
  const auto& addresses = error.addresses();
  const std::string raised = addresses.empty() ? AddressText(0) : AddressText(addresses.front());
  std::string report = "An unhandled exception occurred at $" + raised + ":\r\n";
  report += error.kind() + ": " + error.message() + "\r\n";
  report += "  $" + raised + "\r\n";
  for (std::size_t i = 1; i < addresses.size(); ++i) {
    report += "  $" + AddressText(addresses[i]) + "\r\n";
  }
  report += "\r\n";
  WriteWhole(err_fd_, report);
}

}  // namespace binsign
