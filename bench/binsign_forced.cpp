// binsign with one SHA-1 backend forced (BINSIGN_FORCED_BACKEND), for
// measuring that backend through the whole tool. Built with the benchmarks
// only, never installed.
#include "signer/run_tool.h"

int main(int argc, char** argv) {
  return binsign::RunProcess(argc, argv, binsign::sha1::Backend::BINSIGN_FORCED_BACKEND);
}
