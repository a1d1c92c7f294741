// The one in-memory model every format reads into and writes from: the
// data as address runs, and what a writer keeps of the file it came from.
// Fill, range and region rules work on this model, never on a format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace binsign::formats {

enum class Format { kRaw, kIntelHex, kSrec, kElf };

// The name users give the format on the command line and see in reports.
std::string_view FormatName(Format format);
std::optional<Format> FormatFromName(std::string_view name);

// Contiguous bytes at an address; `offset` indexes the image's byte store.
struct Run {
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end() const { return address + size; }
};

// Address runs over one byte store. A record that continues the last run
// extends it, so a file of a million records in order is one run and its
// bytes: the model costs the image's size, whatever the file's.
class SparseImage {
 public:
  // Room for `bytes` bytes of data, so that appending never moves them.
  void Reserve(std::uint64_t bytes);
  void Append(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    // The usual case, a record that continues the last one, inline.
    if (!runs_.empty() && runs_.back().end() == address && !bytes.empty() &&
        runs_.back().offset + runs_.back().size == store_.size() &&
        store_.capacity() - store_.size() >= bytes.size()) {
      runs_.back().size += bytes.size();
      store_.insert(store_.end(), bytes.begin(), bytes.end());
      return;
    }
    AppendRun(address, bytes);
  }
  const std::vector<Run>& runs() const { return runs_; }
  std::span<const std::uint8_t> Bytes(const Run& run) const {
    return {store_.data() + run.offset, static_cast<std::size_t>(run.size)};
  }
  bool empty() const { return runs_.empty(); }

 private:
  void AppendRun(std::uint64_t address, std::span<const std::uint8_t> bytes);

  std::vector<std::uint8_t> store_;
  std::vector<Run> runs_;
};

// A loadable ELF segment's bytes in the file, for signing the file in place.
struct ElfSegment {
  std::uint64_t address = 0;  // where it loads
  std::uint64_t index = 0;    // its program header
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;  // bytes in the file
};

// Where execution starts: a HEX or S-record file's start address record,
// kept as found, or an ELF file's entry point.
struct StartAddress {
  int record_type = 0;  // HEX 3 or 5; S-record 7, 8 or 9; 0 from ELF
  std::uint32_t value = 0;
  // The address itself: a HEX type 03 record holds a segment and an offset.
  std::uint32_t Address() const {
    return record_type == 3 ? ((value >> 16) << 4) + (value & 0xFFFF) : value;
  }
};

struct LoadFile {
  Format format = Format::kRaw;
  SparseImage data;
  // Text formats: data bytes per record and line end of the input (0 and ""
  // where there was no text input).
  std::size_t record_size = 0;
  std::string line_end;
  std::optional<StartAddress> start;
  // HEX: the input addressed with segment (02) records and no linear ones.
  bool segment_addressing = false;
  // S-record: the S0 record's data, and whether a count record and a
  // termination record (S7, S8 or S9) were there.
  std::optional<std::vector<std::uint8_t>> header;
  bool count_record = false;
  bool end_record = true;
  // ELF: where each loaded segment's bytes lie in the file, in program
  // header order.
  std::vector<ElfSegment> segments;
};

}  // namespace binsign::formats
