// Writes the tool's lines to standard output and the unhandled-error report
// to standard error.
#pragma once

#include <string_view>

#include "signer/tool_error.h"

namespace binsign {

class Console {
 public:
  Console(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {}

  // Appends CR LF and hands the whole line to the system in one write, so it
  // is in the file or pipe the moment this returns. A refused or short write
  // raises the "Disk Full" error.
  void PrintLine(std::string_view text);

  // The report for an error nothing handled, built without allocating.
  // Failures to write it are ignored: there is nowhere left to say so.
  void ReportUnhandled(const ToolError& error) const;

 private:
  int out_fd_;
  int err_fd_;
};

}  // namespace binsign
