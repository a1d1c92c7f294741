#include "signer/console.h"
#include "signer/image_open.h"
#include "signer/platform.h"
#include "signer/run_tool.h"

int main(int argc, char** argv) {
  binsign::platform::PrepareProcess();
  binsign::Console console(binsign::platform::kStandardOutput, binsign::platform::kStandardError);
  return binsign::RunTool(binsign::platform::ProcessArguments(argc, argv), console,
                          &binsign::OpenImageFile);
}
