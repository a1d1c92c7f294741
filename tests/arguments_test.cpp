#include "signer/arguments.h"

#include <gtest/gtest.h>

#include "signer/platform.h"

namespace binsign {
namespace {

TEST(NamesImage, FoldsOnlyAsciiLettersAndMatchesAnywhere) {
  const struct {
    const char* argument;
    bool names_image;
  } kCases[] = {
      {"fw.bin", true},
      {"FW.BIN", true},
      {"Fw.Bin", true},
      {"fw.bin.old", true},         // a substring, not only a suffix
      {"images.bin/fw.img", true},  // through a folder
      {".bin", true},
      {"fwbin", false},
      {"fw_bin", false},
      {"fw.bi", false},
      {"", false},
      {"fw.b\xC4\xB1n", false},  // dotless i: not a letter a to z
      {"fw.\xE2\x80\x8B"
       "bin",
       false},  // a zero-width space in between
  };
  for (const auto& c : kCases) EXPECT_EQ(NamesImage(c.argument), c.names_image) << c.argument;
}

TEST(SelectImagePath, LastMatchWinsAsReceivedIncludingArgumentZero) {
  EXPECT_EQ(SelectImagePath({"/usr/bin/binsign", "a.bin", "x.txt", "B.Bin"}), "B.Bin");
  EXPECT_EQ(SelectImagePath({"/opt/tools.bin/binsign", "notes.txt"}), "/opt/tools.bin/binsign");
  EXPECT_EQ(SelectImagePath({"/usr/bin/binsign", "notes.txt"}), "");
  EXPECT_EQ(SelectImagePath({}), "");
}

TEST(ProcessArguments, ReplacesArgumentZeroWithTheRunningProgram) {
  const char* argv[] = {"whatever-name", "fw.bin", "two words"};
  const auto arguments = platform::ProcessArguments(3, argv);
  ASSERT_EQ(arguments.size(), 3U);
  EXPECT_EQ(arguments[0].front(), '/');
  EXPECT_NE(arguments[0], "whatever-name");
  EXPECT_EQ(arguments[1], "fw.bin");
  EXPECT_EQ(arguments[2], "two words");
  EXPECT_TRUE(platform::ProcessArguments(0, argv).empty());
}

TEST(SplitCommandLine, BlanksAndControlsSeparateOutsideQuotes) {
  using Words = std::vector<std::string>;
  const struct {
    const char* command_line;
    Words words;
  } kCases[] = {
      {"", {}},
      {"   \t ", {}},
      {"binsign.exe", {"binsign.exe"}},
      {"binsign.exe fw.bin", {"binsign.exe", "fw.bin"}},
      {"  binsign.exe\t\tfw.bin  ", {"binsign.exe", "fw.bin"}},
      {"\"C:\\Program Files\\binsign.exe\" \"my images\\fw.bin\"",
       {"C:\\Program Files\\binsign.exe", "my images\\fw.bin"}},
      {"b.exe pre\"fix mid\"post", {"b.exe", "prefix midpost"}},  // quotes only group
      {"b.exe \"\"", {"b.exe", ""}},                              // an empty quoted word
      {"b.exe \"unterminated quote", {"b.exe", "unterminated quote"}},
      {"b.exe a\x01"
       "b",
       {"b.exe", "a", "b"}},                            // a control character
      {"b.exe caf\xE9.bin", {"b.exe", "caf\xE9.bin"}},  // 8-bit bytes are kept
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SplitCommandLine(c.command_line), c.words) << c.command_line;
  }
}

}  // namespace
}  // namespace binsign
