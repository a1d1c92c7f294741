/*
 * Reads Intel HEX text into a LoadFile and writes image data back as HEX records. On reading, each
 * line goes through ParseRecord for its form, byte count and checksum, then through a switch that
 * keeps a base address from the address records and appends data at base plus offset. On writing,
 * HexWriter gathers contiguous bytes into records, puts out an address record when the upper 16
 * bits change, and closes with the start address and end-of-file records. Pieces must come in
 * ascending order and Finish last, since it writes the bytes still pending.
 */
#include "formats/intel_hex.h"

#include <array>
#include <string>

#include "formats/format_error.h"

namespace binsign::formats {
namespace {

enum RecordType : std::uint8_t {
  kData = 0,
  kEndOfFile = 1,
  kSegmentAddress = 2,
  kStartSegment = 3,
  kLinearAddress = 4,
  kStartLinear = 5,
  // A micro:bit Universal Hex: blocks of records, one image per board.
  kFirstUniversal = 0x0A,
  kLastUniversal = 0x0D,
};

// An exclusive end: data may fill the last byte at 0xFFFFFFFF.
constexpr std::uint64_t kAddressLimit = 1ULL << 32;

// `data` points into the buffer given to ParseRecord, so a record holds good only until that
// buffer is filled again.
struct Record {
  std::uint8_t type = 0;
  std::uint16_t offset = 0;
  std::span<const std::uint8_t> data;
};

// Byte count, address, type, data, checksum: the checksum makes the sum of
// every byte zero.
std::string ParseRecord(std::string_view line, std::array<std::uint8_t, 260>& bytes,
                        Record& record) {
  if (line.empty() || line[0] != ':') return "a record starts with ':'";
  std::size_t count = 0;
  std::uint8_t sum = 0;
  if (!DecodeHex(line.substr(1), bytes, count, sum)) {
    return DescribeBadRecord(line.substr(1), bytes.size());
  }
  // Count, two address bytes, type and checksum make five; this test also keeps count - 5 below
  // from wrapping.
  if (count < 5) return "record too short";
  if (bytes[0] != count - 5) {
    return "byte count " + std::to_string(bytes[0]) + " does not match the record's " +
           std::to_string(count - 5) + " data bytes";
  }
  if (sum != 0) return "bad checksum";
  record.offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
  record.type = bytes[3];
  // Skips the four bytes before the data and leaves out the checksum after it.
  record.data = std::span<const std::uint8_t>(bytes.data() + 4, count - 5);
  return {};
}

// Most significant byte first: 08 00 gives 0x0800. Callers check the length with RequireCount
// before, so at most four bytes come in and none is shifted out.
std::uint32_t BigEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (const std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

// The message prints the type as one decimal digit after "0", which fits because it is called for
// types 1 to 5 only.
void RequireCount(const Record& record, std::size_t count, std::uint64_t line) {
  if (record.data.size() != count) {
    LineError(line, "record type 0" + std::to_string(record.type) + " needs " +
                        std::to_string(count) + " data bytes, not " +
                        std::to_string(record.data.size()));
  }
}

class HexWriter final : public RecordWriter {
 public:
  // A record size of 0, from a HEX input without data bytes, falls back to the default: with 0 the
  // loop in Data would never advance.
  HexWriter(TextOutput& out, const LoadFile& like)
      : out_(out),
        record_size_(like.format == Format::kIntelHex && like.record_size > 0
                         ? like.record_size
                         : kDefaultHexRecordSize),
        line_end_(like.format == Format::kIntelHex ? like.line_end : "\n"),
        segment_addressing_(like.format == Format::kIntelHex && like.segment_addressing),
        start_(StartRecord(like)) {}

  void Data(std::uint64_t address, std::span<const std::uint8_t> bytes) override {
    // A record has one address for contiguous bytes, so a gap closes the pending one; a piece that
    // follows directly goes on filling it.
    if (!pending_.empty() && address != pending_address_ + pending_.size()) FlushRecord();
    while (!bytes.empty()) {
      if (pending_.empty()) {
        pending_address_ = address;
        // Whole records straight from the data, without gathering them.
        const std::uint64_t to_boundary = 0x10000 - (address & 0xFFFF);
        // With 16-byte records, a piece at 0x1FFF0 has exactly 16 bytes to the boundary and may go
        // out whole; one at 0x1FFF8 has 8 and is cut below.
        if (bytes.size() >= record_size_ && to_boundary >= record_size_) {
          EmitData(address, bytes.first(record_size_));
          bytes = bytes.subspan(record_size_);
          address += record_size_;
          continue;
        }
      }
      // No record crosses a 64 KiB boundary, because one upper half must hold for all its bytes.
      // With 16-byte records, 20 bytes at 0xFFF8 become 8 bytes at 0xFFF8, and 12 left pending at
      // 0x10000.
      const std::uint64_t to_boundary = 0x10000 - (address & 0xFFFF);
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>({record_size_ - pending_.size(), bytes.size(), to_boundary}));
      pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
      bytes = bytes.subspan(take);
      address += take;
      // A short record that reaches the boundary is flushed too, so the next bytes start with
      // their own upper half.
      if (pending_.size() == record_size_ || take == to_boundary) FlushRecord();
    }
  }

  void Finish() override {
    // The last, often short, record must go out before the closing records.
    FlushRecord();
    if (start_) {
      // Most significant byte first, as BigEndian reads it back.
      std::array<std::uint8_t, 4> value{static_cast<std::uint8_t>(start_->value >> 24),
                                        static_cast<std::uint8_t>(start_->value >> 16),
                                        static_cast<std::uint8_t>(start_->value >> 8),
                                        static_cast<std::uint8_t>(start_->value)};
      Emit(static_cast<std::uint8_t>(start_->record_type), 0, value);
    }
    Emit(kEndOfFile, 0, {});
    out_.Flush();
  }

 private:
  // A HEX file's own start record as found; another format's start address
  // as objcopy writes it: left out where it is 0, a segment and an offset
  // (type 03) within the first MiB, a linear address (type 05) above.
  static std::optional<StartAddress> StartRecord(const LoadFile& like) {
    if (like.format == Format::kIntelHex) return like.start;
    if (!like.start || like.start->Address() == 0) return std::nullopt;
    const std::uint32_t address = like.start->Address();
    if (address <= 0xFFFFF) {
      // The segment goes in the upper half, the offset in the lower: 0x12345 becomes 0x10002345,
      // which Address() turns back as (0x1000 << 4) + 0x2345.
      return StartAddress{kStartSegment, (address & 0xF0000) << 12 | (address & 0xFFFF)};
    }
    return StartAddress{kStartLinear, address};
  }

  void FlushRecord() {
    if (pending_.empty()) return;
    EmitData(pending_address_, pending_);
    pending_.clear();
  }

  void EmitUpper(std::uint32_t upper) {
    // Segment records reach the first MiB only.
    if (segment_addressing_ && upper < 0x10) {
      // Upper half 0x1 becomes segment 0x1000, which a reader shifts left by 4 to the base
      // 0x10000. Below 0x10 the shift by 12 stays within 16 bits.
      const auto segment = static_cast<std::uint16_t>(upper << 12);
      const std::array<std::uint8_t, 2> value{static_cast<std::uint8_t>(segment >> 8),
                                              static_cast<std::uint8_t>(segment)};
      Emit(kSegmentAddress, 0, value);
      // A segment of 0 adds nothing to a later linear address, so it needs no clearing.
      segment_set_ = segment != 0;
    } else {
      // objcopy adds a segment base to a linear one: clear it first.
      if (segment_set_) {
        Emit(kSegmentAddress, 0, std::array<std::uint8_t, 2>{0, 0});
        segment_set_ = false;
      }
      const std::array<std::uint8_t, 2> value{static_cast<std::uint8_t>(upper >> 8),
                                              static_cast<std::uint8_t>(upper)};
      Emit(kLinearAddress, 0, value);
    }
    upper_ = upper;
  }

  void EmitData(std::uint64_t address, std::span<const std::uint8_t> data) {
    const auto upper = static_cast<std::uint32_t>(address >> 16);
    // Data in the first 64 KiB gets no address record, as `upper_` starts at 0.
    if (upper != upper_) EmitUpper(upper);
    Emit(kData, static_cast<std::uint16_t>(address & 0xFFFF), data);
  }

  void Emit(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data) {
    // The count field is one byte, so a record can hold at most 255 data bytes.
    const auto count = static_cast<std::uint8_t>(data.size());
    auto sum = static_cast<std::uint8_t>(count + (offset >> 8) + (offset & 0xFF) + type);
    char* at = out_.Room();
    *at++ = ':';
    at = TextOutput::PutHexByte(at, count);
    at = TextOutput::PutHexByte(at, static_cast<std::uint8_t>(offset >> 8));
    at = TextOutput::PutHexByte(at, static_cast<std::uint8_t>(offset));
    at = TextOutput::PutHexByte(at, type);
    unsigned total = sum;
    at = TextOutput::PutHexBytes(at, data, total);
    // The negated sum makes all bytes add up to zero modulo 256: the end-of-file record sums to 1,
    // its checksum is FF, and the line reads :00000001FF.
    at = TextOutput::PutHexByte(at, static_cast<std::uint8_t>(-total));
    out_.Advance(TextOutput::Put(at, line_end_));
  }

  TextOutput& out_;
  std::size_t record_size_;
  std::string line_end_;
  bool segment_addressing_;
  std::optional<StartAddress> start_;
  // Upper 16 bits of the address now in force for a reader of the output; it must change only
  // together with an address record.
  std::uint32_t upper_ = 0;
  bool segment_set_ = false;
  // `pending_` holds contiguous bytes from this address on, between calls fewer than a full record
  // and all within one 64 KiB block.
  std::uint64_t pending_address_ = 0;
  std::vector<std::uint8_t> pending_;
};

}  // namespace

// Takes the Universal Hex types as well, so that such a file is detected as HEX and ReadIntelHex
// refuses it with its own message. Types 06 to 09 and those above 0D do not count as HEX.
bool IsIntelHexRecord(std::string_view line) {
  std::array<std::uint8_t, 260> bytes{};
  Record record;
  return ParseRecord(line, bytes, record).empty() &&
         (record.type <= kStartLinear ||
          (record.type >= kFirstUniversal && record.type <= kLastUniversal));
}

LoadFile ReadIntelHex(ImageFile& file) {
  LoadFile result;
  result.format = Format::kIntelHex;
  std::array<std::uint8_t, 260> bytes{};
  // Stays in force for all data records until the next address record of either kind replaces it.
  std::uint64_t base = 0;
  bool linear = false;
  ReadRecordLines(
      file, ':', "type 01", false, result, [&](std::string_view line, std::uint64_t number) {
        Record record;
        if (const std::string problem = ParseRecord(line, bytes, record); !problem.empty()) {
          LineError(number, problem);
        }
        switch (record.type) {
          case kData: {
            const std::uint64_t address = base + record.offset;
            // The sum is made in 64 bits and cannot wrap: 8 bytes at 0xFFFFFFF8 end exactly at the
            // limit and pass, 9 are refused.
            if (address + record.data.size() > kAddressLimit) {
              LineError(number, "address beyond 4 GiB");
            }
            // The longest record sets the size, so a short last one does not shrink the records
            // written back.
            result.record_size = std::max(result.record_size, record.data.size());
            result.data.Append(address, record.data);
            return false;
          }
          case kEndOfFile:
            RequireCount(record, 0, number);
            return true;
          case kSegmentAddress:
            RequireCount(record, 2, number);
            base = std::uint64_t{BigEndian(record.data)} << 4;
            // One linear record anywhere settles the style: `linear` keeps later segment records
            // from setting the flag again.
            if (!linear) result.segment_addressing = true;
            return false;
          case kLinearAddress:
            RequireCount(record, 2, number);
            base = std::uint64_t{BigEndian(record.data)} << 16;
            linear = true;
            result.segment_addressing = false;
            return false;
          case kStartSegment:
          case kStartLinear:
            RequireCount(record, 4, number);
            // The type is kept because it decides how Address() reads the value; a later start
            // record replaces an earlier one.
            result.start = StartAddress{record.type, BigEndian(record.data)};
            return false;
          default: {
            if (record.type >= kFirstUniversal && record.type <= kLastUniversal) {
              LineError(number, "a micro:bit Universal Hex holds several images: split it first");
            }
            static constexpr char kDigits[] = "0123456789ABCDEF";
            LineError(number, std::string("unknown record type 0x") + kDigits[record.type >> 4] +
                                  kDigits[record.type & 15]);
          }
        }
      });
  return result;
}

std::unique_ptr<RecordWriter> IntelHexWriter(TextOutput& out, const LoadFile& like) {
  return std::make_unique<HexWriter>(out, like);
}

}  // namespace binsign::formats
