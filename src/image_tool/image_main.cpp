#include <string>
#include <vector>

#include "image_tool/image_cli.h"
#include "signer/platform.h"

int main(int argc, char** argv) {
  binsign::platform::PrepareProcess();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return binsign::RunImageTool(arguments, binsign::platform::kStandardOutput,
                               binsign::platform::kStandardError);
}
