/*
 * Puts images into files through outside tools and reads them back as flat bytes, so that a test
 * can compare a signed file with an independent decoding. MakeTextFile and ReadBackFlat build
 * command lines from Quote and Hex and hand them to Shell, whose fatal assertion returns from
 * Shell alone: after a failed command the caller runs on with whatever files there are. The
 * scratch names are fixed, so two calls in one ScratchDir reuse the same files.
 */
#include "image_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace binsign::testing {

RunResult RunImageTool(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> argv{"binsign-image"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(BINSIGN_IMAGE_EXE, argv, options);
}

namespace fs = std::filesystem;

// 128 MiB in the shell's 512-byte blocks: a judge given a wrong address
// must not fill the disk.
constexpr const char* kFileLimit = "ulimit -f 262144 && ";

void Shell(const std::string& command) {
  const int status = std::system((kFileLimit + command).c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

Bytes SignedByBinsign(const ScratchDir& dir, const Bytes& image) {
  const fs::path path = dir / "reference.bin";
  WriteFileBytes(path, image);
  const RunResult result = RunBinsign({path.string()});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  return ReadFileBytes(path);
}

void MakeTextFile(const ScratchDir& dir, const Bytes& image, std::uint64_t base,
                  const std::string& format, const fs::path& out) {
  const fs::path raw = dir / "objcopy-input.bin";
  WriteFileBytes(raw, image);
  Shell("objcopy -I binary -O " + format + " --change-addresses " + Hex(base) + " " + Quote(raw) +
        " " + Quote(out));
  fs::remove(raw);
}

Bytes ReadBackFlat(const ScratchDir& dir, const fs::path& file, const std::string& format,
                   std::uint64_t base) {
  const fs::path by_objcopy = dir / "by-objcopy.bin";
  const fs::path by_srec_cat = dir / "by-srec-cat.bin";
  Shell("objcopy -I " + format + " -O binary --gap-fill 0xff " + Quote(file) + " " +
        Quote(by_objcopy));
  const Bytes flat = ReadFileBytes(by_objcopy);
  // Cut to what objcopy gave before the shift, so a wrong base cannot wrap
  // the addresses into a file of gigabytes (srec_cat cannot crop at 4 GiB,
  // where nothing lies above to wrap).
  const std::string kind = format == "ihex" ? "-intel" : "-motorola";
  // The max keeps the crop range from being empty when objcopy gave no bytes. For 100 bytes at
  // 0x1000 the crop is 0x1000 to 0x1064, the end being exclusive.
  const std::uint64_t end = base + std::max<std::size_t>(flat.size(), 1);
  const std::string crop =
      end < (1ULL << 32) ? " -crop " + Hex(base) + " " + Hex(end) : std::string();
  // The inner fill pads gaps with 0xFF as --gap-fill does above, and -over lets the file's own
  // data win. The offset comes last because the crop counts in addresses from before the shift.
  Shell("srec_cat '(' " + Quote(file) + " " + kind + " -fill 0xFF -over '(' " + Quote(file) + " " +
        kind + " ')' ')'" + crop + " -offset -" + Hex(base) + " -o " + Quote(by_srec_cat) +
        " -binary");
  EXPECT_EQ(ReadFileBytes(by_srec_cat), flat) << "objcopy and srec_cat disagree on " << file;
  return flat;
}

}  // namespace binsign::testing
