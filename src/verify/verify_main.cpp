#include <string>
#include <vector>

#include "signer/platform.h"
#include "verify/verify_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return binsign::RunVerify(arguments, binsign::platform::kStandardOutput,
                            binsign::platform::kStandardError);
}
