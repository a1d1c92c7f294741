#include <unistd.h>

#include <string>
#include <vector>

#include "key_tool/key_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return binsign::RunKeyTool(arguments, STDOUT_FILENO, STDERR_FILENO);
}
