#include "signer/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "sha1/read_chunk.h"
#include "signer/platform.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

using sha1::kReadChunkSize;

// A file that shrinks under us would make the digest cover bytes that are
// not there: an input error, not a shorter image.
void ReadExactly(ImageFile& image, std::uint64_t offset, std::span<std::uint8_t> chunk) {
  if (image.ReadAt(offset, chunk) != chunk.size()) throw IoError(EIO);
}

void ReadInThisThread(ImageFile& image, std::uint64_t begin, std::uint64_t end,
                      const ChunkConsumer& consume, std::size_t chunk_size) {
  const auto buffer_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, end - begin));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);
  for (std::uint64_t offset = begin; offset < end;) {
    const std::span<std::uint8_t> chunk(
        buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, end - offset)));
    ReadExactly(image, offset, chunk);
    consume(chunk);
    offset += chunk.size();
  }
}

// A read-ahead keeps two cores busy, one reading and one hashing. When
// threads of one process sign side by side, reading threads beyond what the
// cores carry add no overlap: they only move each chunk from one core's
// cache to another's. So only so many run at once; other ranges are read
// in their own thread, where a chunk is hashed while it is still cached.
class ReadAheadSlot {
 public:
  ReadAheadSlot() : taken_(running_.fetch_add(1) < Limit()) {
    if (!taken_) running_.fetch_sub(1);
  }
  ~ReadAheadSlot() {
    if (taken_) running_.fetch_sub(1);
  }
  ReadAheadSlot(const ReadAheadSlot&) = delete;
  ReadAheadSlot& operator=(const ReadAheadSlot&) = delete;

  explicit operator bool() const { return taken_; }

 private:
  // Counted for each range read ahead (one a 32 MiB range at the least, so
  // the system call costs nothing), so that it follows the affinity mask
  // the process has at the time.
  static unsigned Limit() { return std::max(1U, platform::UsableCores() / 2); }

  static inline std::atomic<unsigned> running_{0};
  bool taken_;
};

// One reading thread fills a ring of buffers in file order; the owner's
// thread consumes them in the same order. Both wait blocking on condition
// variables, never spinning. The destructor stops the reader and joins it,
// whichever side failed.
class ReadAhead {
 public:
  ReadAhead(ImageFile& image, std::uint64_t begin, std::uint64_t end, std::size_t chunk_size)
      : image_(image),
        begin_(begin),
        end_(end),
        chunk_size_(chunk_size),
        chunks_((end - begin + chunk_size - 1) / chunk_size),
        ring_(std::make_unique_for_overwrite<std::uint8_t[]>(kReadAheadChunks * chunk_size)),
        reader_([this] { ReadAll(); }) {}

  ~ReadAhead() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    space_.notify_one();
    reader_.join();
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  void ConsumeAll(const ChunkConsumer& consume) {
    for (std::uint64_t chunk = 0; chunk < chunks_; ++chunk) {
      {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [&] { return read_ > chunk || failure_; });
        if (read_ <= chunk) std::rethrow_exception(failure_);
      }
      consume(Chunk(chunk));
      {
        const std::lock_guard lock(mutex_);
        ++consumed_;
      }
      space_.notify_one();
    }
  }

 private:
  std::span<std::uint8_t> Chunk(std::uint64_t chunk) {
    const std::uint64_t offset = begin_ + chunk * chunk_size_;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_, end_ - offset));
    return {ring_.get() + (chunk % kReadAheadChunks) * chunk_size_, size};
  }

  void ReadAll() noexcept {
    try {
      for (std::uint64_t chunk = 0; chunk < chunks_; ++chunk) {
        {
          std::unique_lock lock(mutex_);
          space_.wait(lock, [&] { return stopping_ || chunk - consumed_ < kReadAheadChunks; });
          if (stopping_) return;
        }
        ReadExactly(image_, begin_ + chunk * chunk_size_, Chunk(chunk));
        {
          const std::lock_guard lock(mutex_);
          ++read_;
        }
        filled_.notify_one();
      }
    } catch (...) {
      {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
      filled_.notify_one();
    }
  }

  ImageFile& image_;
  const std::uint64_t begin_;
  const std::uint64_t end_;
  const std::size_t chunk_size_;
  const std::uint64_t chunks_;
  const std::unique_ptr<std::uint8_t[]> ring_;

  std::mutex mutex_;
  std::condition_variable filled_;  // a chunk was read, or reading failed
  std::condition_variable space_;   // a chunk was consumed, or stop
  std::uint64_t read_ = 0;          // chunks in the ring or consumed
  std::uint64_t consumed_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;

  std::thread reader_;  // last: it starts once everything above is ready
};

}  // namespace

void ReadImageRange(ImageFile& image, std::uint64_t begin, std::uint64_t end,
                    const ChunkConsumer& consume, std::uint64_t threshold, std::size_t chunk_size) {
  if (begin >= end) return;
  if (const std::span<const std::uint8_t> held = image.HeldInMemory(); end <= held.size()) {
    for (std::uint64_t at = begin; at < end; at += chunk_size) {
      consume(held.subspan(at, std::min<std::uint64_t>(chunk_size, end - at)));
    }
    return;
  }
  if (end - begin < threshold) {
    ReadInThisThread(image, begin, end, consume, chunk_size);
    return;
  }
  const ReadAheadSlot slot;
  if (!slot) {
    ReadInThisThread(image, begin, end, consume, chunk_size);
    return;
  }
  std::unique_ptr<ReadAhead> read_ahead;
  try {
    read_ahead = std::make_unique<ReadAhead>(image, begin, end, chunk_size);
  } catch (const std::system_error&) {
    // No thread to be had: read in this one, as for a small image.
  } catch (const std::bad_alloc&) {
    // No memory for the ring: the same.
  }
  if (read_ahead) {
    read_ahead->ConsumeAll(consume);
  } else {
    ReadInThisThread(image, begin, end, consume, chunk_size);
  }
}

}  // namespace binsign
