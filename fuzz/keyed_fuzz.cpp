// The keyed block's parser and the keyed check on arbitrary content: no
// read outside the content, and every block it accepts encodes back to the
// same bytes. Half the inputs are given a well-formed footer first, so that
// the parser gets past its first checks as often as it is stopped there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "keys/keyed_check.h"
#include "keys/keyed_layout.h"
#include "verify/memory_image.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace binsign;
  using namespace binsign::keys;
  if (size < 1) return 0;
  std::vector<std::uint8_t> content(data + 1, data + size);
  if (data[0] & 1 && content.size() >= kFooterSize) {
    // A footer whose lengths point inside the content.
    std::uint8_t* footer = content.data() + content.size() - kFooterSize;
    std::memcpy(footer, "BSF1", 4);
    std::memcpy(footer + 4, "\x80\0\0\0", 4);
    footer[12] = static_cast<std::uint8_t>(1 + (data[0] >> 1) % 8);
    footer[13] = footer[14] = footer[15] = 0;
  }
  // Exactly the content: a read past its end fails in the image, and the
  // sanitizers see any read outside the vector.
  MemoryImage image{std::vector<std::uint8_t>(content)};
  if (!HasFooter(image, content.size())) return 0;
  try {
    const KeyedBlock block = ReadBlock(image, content.size());
    Check(block.image_length + block.EncodedSize() == content.size());
    const std::vector<std::uint8_t> encoded = EncodeBlock(block.manifest, block.records);
    Check(std::equal(encoded.begin(), encoded.end(),
                     content.begin() + static_cast<std::ptrdiff_t>(block.image_length)));
  } catch (const KeyedBlockError&) {
  }
  // The verifier's keyed check, with a key that signed none of it.
  ImageReport report;
  report.state = ImageState::kOk;
  PublicKey key;
  key.raw[0] = data[0];
  std::vector<std::uint8_t> signed_content = content;
  signed_content.insert(signed_content.end(), {0x00, 0x44, 0x4E, 0x45});
  signed_content.resize(signed_content.size() + 32, 0);
  MemoryImage signed_image{std::move(signed_content)};
  const std::unique_ptr<KeyedCheck> check = MakeInspector({key})();
  if (const auto lane = check->Before(signed_image)) {
    lane->lane->Update(std::span(signed_image.HeldInMemory()).first(lane->length));
  }
  check->After(report);
  Check(report.state != ImageState::kOk);
  return 0;
}
