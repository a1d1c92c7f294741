/*
 * Reads S-records into a LoadFile and writes image data back as S-records. ReadSrec checks each
 * line with ParseRecord, appends the data, compares a count record with the data records seen so
 * far, and keeps the header and start address for writing. Writer puts out the header in its
 * constructor, cuts contiguous data into records in Data, and closes with the count and
 * termination records in Finish. One address width, fixed at construction, serves all data records
 * and the termination record, so the highest address given must cover everything passed to Data
 * later.
 */
#include "formats/srec.h"

#include <algorithm>
#include <array>
#include <string>

#include "formats/format_error.h"

namespace binsign::formats {
namespace {

// Bytes of the address field for each record type; 0 for the unused S4.
constexpr std::array<std::size_t, 10> kAddressSize{2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
// The largest count that the three-byte field of an S6 record can hold.
constexpr std::uint64_t kCountRecordLimit = 0xFFFFFF;

// `data` points into the buffer given to ParseRecord and holds good only until the next line is
// decoded into it.
struct Record {
  int type = 0;
  std::uint32_t address = 0;
  std::span<const std::uint8_t> data;
};

// "S", the type digit, then the byte count of address, data and checksum;
// the checksum is the ones' complement of the sum of count, address and
// data.
std::string ParseRecord(std::string_view line, std::array<std::uint8_t, 256>& bytes,
                        Record& record) {
  if (line.size() < 2 || line[0] != 'S') return "a record starts with 'S' and its type";
  // Refusing S4 here means its 0 in the size table is never used as a width.
  if (line[1] < '0' || line[1] > '9' || line[1] == '4') {
    return std::string("unknown record type S") +
           (line[1] > 0x20 && line[1] < 0x7F ? line[1] : '?');
  }
  record.type = line[1] - '0';
  std::size_t count = 0;
  std::uint8_t total = 0;
  if (!DecodeHex(line.substr(2), bytes, count, total)) {
    return DescribeBadRecord(line.substr(2), bytes.size());
  }
  const std::size_t address_size = kAddressSize[static_cast<std::size_t>(record.type)];
  // The field counts the bytes after itself, hence count - 1; the test for an empty record comes
  // first so that this cannot wrap.
  if (count < 1 || bytes[0] != count - 1) {
    return "byte count " + std::to_string(count < 1 ? 0 : bytes[0]) +
           " does not match the record's " + std::to_string(count < 1 ? 0 : count - 1) + " bytes";
  }
  // The 2 stands for the count byte and the checksum; the test keeps the data length below from
  // wrapping.
  if (count < 2 + address_size) return "record too short for its address";
  // The sum of all bytes, checksum included, is 0xFF.
  if (total != 0xFF) return "bad checksum";
  record.address = 0;
  for (std::size_t i = 0; i < address_size; ++i)
    record.address = record.address << 8 | bytes[1 + i];
  // An S1 record with byte count 0x13 decodes to 20 bytes: less count, checksum and two address
  // bytes, 16 are data.
  record.data =
      std::span<const std::uint8_t>(bytes.data() + 1 + address_size, count - 2 - address_size);
  return {};
}

// Bytes of address for the highest address a record must reach.
std::size_t AddressSize(std::uint64_t highest) {
  // 0xFFFF still fits two bytes, 0x10000 needs three and 0x1000000 four.
  return highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
}

class Writer final : public RecordWriter {
 public:
  // The start address can widen the records too, since the termination record holds it in the same
  // width: data below 0x10000 with a start at 0x8000000 is written with four-byte addresses, as S3
  // and S7.
  Writer(TextOutput& out, const LoadFile& like, std::uint64_t highest_address)
      : out_(out),
        address_size_(AddressSize(std::max<std::uint64_t>(highest_address, StartOf(like)))),
        line_end_(like.format == Format::kSrec ? like.line_end : "\n"),
        count_record_(like.format == Format::kSrec && like.count_record),
        end_record_(like.format != Format::kSrec || like.end_record),
        start_(StartOf(like)) {
    // The one-byte count covers address, data and checksum, so four-byte addresses leave 250 data
    // bytes. A longer record size from a file with narrower addresses is cut to this.
    const std::size_t fits = 255 - 1 - address_size_;
    const std::size_t wanted = like.format == Format::kSrec && like.record_size > 0
                                   ? like.record_size
                                   : kDefaultSrecRecordSize;
    record_size_ = std::min(wanted, fits);
    const std::vector<std::uint8_t> none;
    const auto& header = like.format == Format::kSrec && like.header ? *like.header : none;
    // An S0 record is written for every output, with no data where there is no header to keep.
    Emit(0, 2, 0, header);
  }

  void Data(std::uint64_t address, std::span<const std::uint8_t> bytes) override {
    if (!pending_.empty() && address != pending_address_ + pending_.size()) FlushRecord();
    while (!bytes.empty()) {
      if (pending_.empty()) pending_address_ = address;
      // Every record carries its full address, so unlike in HEX no cut is needed at 64 KiB
      // boundaries.
      const std::size_t take = std::min(record_size_ - pending_.size(), bytes.size());
      pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
      bytes = bytes.subspan(take);
      address += take;
      if (pending_.size() == record_size_) FlushRecord();
    }
  }

  void Finish() override {
    FlushRecord();
    // Above the limit no record type can hold the count, and it is left out.
    if (count_record_ && records_ <= kCountRecordLimit) {
      // Up to 65535 records the count fits an S5 record with two bytes; above that it takes an S6
      // with three.
      Emit(records_ <= 0xFFFF ? 5 : 6, records_ <= 0xFFFF ? 2 : 3,
           static_cast<std::uint32_t>(records_), {});
    }
    // A file that had no termination record gets none back, as srec_cat
    // writes them where there is no start address.
    if (end_record_) Emit(11 - static_cast<int>(address_size_), address_size_, start_, {});
    out_.Flush();
  }

 private:
  static std::uint32_t StartOf(const LoadFile& like) {
    return like.start ? like.start->Address() : 0;
  }

  void FlushRecord() {
    if (pending_.empty()) return;
    // Widths 2, 3 and 4 give S1, S2 and S3; the 11 minus width in Finish pairs them with S9, S8
    // and S7.
    Emit(static_cast<int>(address_size_) - 1, address_size_,
         static_cast<std::uint32_t>(pending_address_), pending_);
    // Counts data records only, which is what ReadSrec compares a count record with.
    ++records_;
    pending_.clear();
  }

  void Emit(int type, std::size_t address_size, std::uint32_t address,
            std::span<const std::uint8_t> data) {
    const auto count = static_cast<std::uint8_t>(address_size + data.size() + 1);
    unsigned sum = count;
    char* at = out_.Room();
    *at++ = 'S';
    *at++ = static_cast<char>('0' + type);
    at = TextOutput::PutHexByte(at, count);
    // Most significant byte first; the test comes before the decrement because an unsigned index
    // cannot go below zero.
    for (std::size_t i = address_size; i-- > 0;) {
      const auto b = static_cast<std::uint8_t>(address >> (8 * i));
      at = TextOutput::PutHexByte(at, b);
      sum += b;
    }
    at = TextOutput::PutHexBytes(at, data, sum);
    // The ones' complement of the low byte: an S9 record with address 0 sums to 3, its checksum is
    // FC, and the line reads S9030000FC.
    at = TextOutput::PutHexByte(at, static_cast<std::uint8_t>(~sum));
    out_.Advance(TextOutput::Put(at, line_end_));
  }

  TextOutput& out_;
  std::size_t address_size_;
  std::string line_end_;
  bool count_record_;
  bool end_record_;
  std::uint32_t start_;
  std::size_t record_size_ = kDefaultSrecRecordSize;
  std::uint64_t records_ = 0;
  // The address of the first byte in `pending_`, which stays contiguous because Data flushes at a
  // gap.
  std::uint64_t pending_address_ = 0;
  std::vector<std::uint8_t> pending_;
};

}  // namespace

// The buffer's 256 bytes are the count byte and the 255 bytes it can count.
bool IsSrecRecord(std::string_view line) {
  std::array<std::uint8_t, 256> bytes{};
  Record record;
  return ParseRecord(line, bytes, record).empty();
}

LoadFile ReadSrec(ImageFile& file) {
  LoadFile result;
  result.format = Format::kSrec;
  std::array<std::uint8_t, 256> bytes{};
  std::uint64_t data_records = 0;
  // srec_cat writes no termination record where there is no start address:
  // a file may end without one.
  result.end_record = ReadRecordLines(
      file, 'S', "S7, S8 or S9", true, result, [&](std::string_view line, std::uint64_t number) {
        Record record;
        if (const std::string problem = ParseRecord(line, bytes, record); !problem.empty()) {
          LineError(number, problem);
        }
        switch (record.type) {
          case 0:
            // A later S0 record replaces an earlier one.
            result.header.emplace(record.data.begin(), record.data.end());
            return false;
          case 1:
          case 2:
          case 3:
            // Widened before adding so the sum cannot wrap; data ending exactly at 4 GiB passes.
            if (std::uint64_t{record.address} + record.data.size() > (1ULL << 32)) {
              LineError(number, "address beyond 4 GiB");
            }
            ++data_records;
            result.record_size = std::max(result.record_size, record.data.size());
            result.data.Append(record.address, record.data);
            return false;
          case 5:
          case 6:
            if (!record.data.empty()) LineError(number, "a count record holds no data");
            // The count stands in the address field and is checked against the records read so
            // far, so it must follow the data it counts.
            if (record.address != data_records) {
              LineError(number, "count record says " + std::to_string(record.address) +
                                    " data records, the file has " + std::to_string(data_records));
            }
            result.count_record = true;
            return false;
          // Only S7, S8 and S9 get here, as ParseRecord has refused S4; their address field is the
          // start address.
          default:
            if (!record.data.empty()) LineError(number, "an end record holds no data");
            result.start = StartAddress{record.type, record.address};
            return true;
        }
      });
  return result;
}

std::unique_ptr<RecordWriter> SrecWriter(TextOutput& out, const LoadFile& like,
                                         std::uint64_t highest_address) {
  return std::make_unique<Writer>(out, like, highest_address);
}

}  // namespace binsign::formats
