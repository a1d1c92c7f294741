/*
 * Splits a command line into words and picks the one that names an image. The split is a single
 * pass with two flags, one for being inside quotes and one for having begun a word. The choice
 * tests the entries in order, a later match replacing an earlier one.
 */
#include "signer/arguments.h"

namespace binsign {

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (const char c : command_line) {
    const bool separator = static_cast<unsigned char>(c) <= ' ' && !quoted;
    if (c == '"') {
      quoted = !quoted;
      // A quote alone begins a word, so "" gives an empty word, and a"b c"d gives ab cd.
      in_word = true;
    } else if (separator) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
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
    // The pattern may stand anywhere, so x.binary matches too.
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
