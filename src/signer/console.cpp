#include "signer/console.h"

#include <cstdio>
#include <string>

#include "signer/platform.h"

namespace binsign {
namespace {

std::string AddressText(std::uintptr_t address) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(address));
  return text;
}

}  // namespace

void Console::PrintLine(std::string_view text) {
  std::string line = platform::ConsoleText(text);
  line += "\r\n";
  if (!platform::WriteWhole(out_fd_, line)) throw DiskFullError();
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
  platform::WriteWhole(err_fd_, report);
}

}  // namespace binsign
