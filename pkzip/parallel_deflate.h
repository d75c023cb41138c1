// One raw deflate stream made on several cores: the data is cut into
// blocks, each deflated on its own by a worker thread with libdeflate and
// joined to the next (deflate_join.h), and the blocks are given out in
// order. Any inflater reads the result as one stream. Host-free: threads,
// libdeflate and zlib's crc32_combine only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

/// Where the data comes from: fills up to `len` bytes at `to` and returns
/// how many (0 at its end), or -1 when it cannot be read. Called only from
/// the thread that calls deflate_read.
using DeflateInput = std::function<std::int64_t(unsigned char* to, std::size_t len)>;

/// The blocks the data is cut into. The stream depends on the data, the
/// level and the block size alone, never on the number of workers. Each
/// block starts with no history, which costs less the larger the block:
/// 768 KiB keeps a worker on every core within the memory plan.
constexpr std::size_t deflate_block_size = 768 * 1024;
/// The blocks for data of `size` bytes: a log of less than two blocks is
/// cut in two halves of at least 512 KiB, which deflate on two cores to
/// the size of one block.
std::size_t deflate_block_size_for(std::uint64_t size);

/// What stopped a stream.
enum class DeflateFault { none, input, deflate };

/// What is known of a stream read to its end.
struct DeflateTotals {
    std::uint64_t in = 0;  ///< bytes of data
    std::uint64_t out = 0; ///< bytes of the deflate stream
    std::uint32_t crc = 0; ///< CRC-32 of the data
};

struct DeflateStream;

/// Starts deflating `input` at libdeflate `level` (1 to 12) in blocks of
/// `block_size` bytes on `workers` threads, or fewer: as many as the
/// memory plan allows (parallel_deflate.cpp).
DeflateStream* deflate_start(DeflateInput input, int level, unsigned workers,
                             std::size_t block_size = deflate_block_size);

/// The next `len` bytes of the stream, fewer only at its end (0 after it);
/// -1 on a fault, which deflate_fault names.
std::int64_t deflate_read(DeflateStream& stream, unsigned char* to, std::size_t len);

DeflateFault deflate_fault(const DeflateStream& stream);

/// The totals of the blocks given out so far, complete once deflate_read has
/// returned fewer bytes than asked.
DeflateTotals deflate_totals(const DeflateStream& stream);

/// Stops the workers, waits for them and frees the stream; at any point.
void deflate_stop(DeflateStream* stream);
