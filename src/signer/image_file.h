// The file access layer under the signing sequence. Everything the sequence
// does to the image goes through this interface, so tests can put a failing
// file underneath it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace binsign {

class ImageFile {
 public:
  virtual ~ImageFile() = default;

  // The current length. Raises an "EInOutError" ToolError on failure.
  virtual std::uint64_t Size() = 0;
  // Reads up to out.size() bytes at offset; returns fewer only at the end of
  // the file. Raises an "EInOutError" ToolError on failure.
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // Writes all of data at offset, extending the file if needed (a gap reads
  // as zeros). False when the write failed or was short.
  virtual bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  virtual bool Truncate(std::uint64_t length) = 0;
  // Makes the written data durable.
  virtual bool Sync() = 0;
  // The report's message for the most recent failed WriteAt, Truncate or
  // Sync.
  virtual std::string LastFailure() const = 0;
  // The whole image, where it is held in memory and can be read in place;
  // empty otherwise.
  virtual std::span<const std::uint8_t> HeldInMemory() const { return {}; }
};

}  // namespace binsign
