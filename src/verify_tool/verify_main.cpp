#include <string>
#include <vector>

#include "signer/platform.h"
#include "verify_tool/verify_cli.h"

int main(int argc, char** argv) {
  // A closed pipe or a full disk on standard output is a failed write (exit
  // status 2), not a silent death; the checked files never take the number
  // of a closed standard descriptor.
  binsign::platform::PrepareProcess();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return binsign::RunVerify(arguments, binsign::platform::kStandardOutput,
                            binsign::platform::kStandardError);
}
