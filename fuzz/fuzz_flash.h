// A flash behind the device check's read function, for the harnesses: it
// aborts on a read outside the area, past `limit` or larger than the
// buffer, and counts how often each byte was read (with `once`, a second
// read of a byte aborts).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace binsign::fuzzing {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

struct Flash {
  const std::uint8_t* area;
  std::uint32_t area_size;
  std::uint64_t limit;
  std::size_t buffer_size;
  std::vector<std::uint8_t> read_count;
  bool once = true;

  static int Read(void* context, std::uint32_t offset, void* buffer, std::size_t size) {
    auto& flash = *static_cast<Flash*>(context);
    const std::uint64_t end = std::uint64_t{offset} + size;
    Check(end <= flash.area_size && end <= flash.limit && size <= flash.buffer_size);
    for (std::uint64_t at = offset; at < end; ++at) {
      Check(!flash.once || flash.read_count[at] == 0);
      ++flash.read_count[at];
    }
    std::copy_n(flash.area + offset, size, static_cast<std::uint8_t*>(buffer));
    return 0;
  }
};

}  // namespace binsign::fuzzing
