/*
 * Hands the arguments and SHA-1 backend to RunProcess, returning its result.
 */
#include "signer/run_tool.h"

int main(int argc, char** argv) {
  return binsign::RunProcess(argc, argv, binsign::sha1::ActiveBackend());
}
