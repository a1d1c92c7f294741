// The writers of the text formats take the image's data as pieces in
// ascending address order and cut them into records.
#pragma once

#include <cstdint>
#include <span>

namespace binsign::formats {

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  // Bytes at an address at or above the end of the previous piece.
  virtual void Data(std::uint64_t address, std::span<const std::uint8_t> bytes) = 0;
  // The records that close the file.
  virtual void Finish() = 0;
};

}  // namespace binsign::formats
