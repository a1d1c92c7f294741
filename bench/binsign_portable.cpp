// binsign with the portable SHA-1 backend forced, for measuring that backend
// through the whole tool. Built with the benchmarks only, never installed.
#include <unistd.h>

#include "signer/arguments.h"
#include "signer/console.h"
#include "signer/posix_image_file.h"
#include "signer/process_setup.h"
#include "signer/run_tool.h"

int main(int argc, char** argv) {
  binsign::PrepareProcess();
  binsign::Console console(STDOUT_FILENO, STDERR_FILENO);
  return binsign::RunTool(binsign::ArgumentList(argc, argv), console, &binsign::OpenImageFile,
                          binsign::sha1::Backend::kPortable);
}
