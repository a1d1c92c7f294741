#include <unistd.h>

#include "signer/arguments.h"
#include "signer/console.h"
#include "signer/posix_image_file.h"
#include "signer/process_setup.h"
#include "signer/run_tool.h"

int main(int argc, char** argv) {
  binsign::PrepareProcess();
  binsign::Console console(STDOUT_FILENO, STDERR_FILENO);
  return binsign::RunTool(binsign::ArgumentList(argc, argv), console, &binsign::OpenImageFile);
}
