#include "signer/arguments.h"

#include <unistd.h>

#include <climits>

namespace binsign {
namespace {

std::string RunningProgramPath(const char* fallback) {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return fallback;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace

std::vector<std::string> ArgumentList(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  if (argc <= 0) return arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  arguments.push_back(RunningProgramPath(argv[0] != nullptr ? argv[0] : ""));
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

bool NamesImage(std::string_view argument) {
  static constexpr std::string_view kPattern = ".BIN";
  if (argument.size() < kPattern.size()) return false;
  for (std::size_t start = 0; start + kPattern.size() <= argument.size(); ++start) {
    bool match = true;
    for (std::size_t i = 0; i < kPattern.size() && match; ++i) {
      char c = argument[start + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      match = c == kPattern[i];
    }
    if (match) return true;
  }
  return false;
}

std::string SelectImagePath(const std::vector<std::string>& arguments) {
  std::string selected;
  for (const std::string& argument : arguments) {
    if (NamesImage(argument)) selected = argument;
  }
  return selected;
}

}  // namespace binsign
