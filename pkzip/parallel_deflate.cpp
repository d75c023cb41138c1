// The deflate stream of a large file on every core. Each block is deflated
// whole by libdeflate, as a stream of its own, and all but the last are
// made ready to be followed (join_ready), so the pieces joined in order
// inflate as one. The thread that reads the stream also reads the data;
// the workers deflate, each its own block, and take its CRC-32.
#include "pkzip/parallel_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "pkzip/deflate_join.h"

namespace {

// The memory plan, for a peak under 32 MB at any size of data and any
// number of cores. Each worker holds libdeflate's compressor and an output
// buffer for a quarter of a block's data: a board's log deflates to a
// fifth of it and less, and a block that needs more (data that hardly
// deflates) is deflated in quarters instead. Each block in flight holds one
// buffer, first its data, then its piece of the stream; the buffers are
// used again. One block is in flight per worker, and a few more read ahead
// so that a worker that is done finds the next one waiting. The workers are
// as many as the plan affords, and no more than 16: past that, the one
// thread that reads the data and hands out the stream is the limit. (The
// process itself holds about 5 MB besides.)
constexpr std::size_t memory_budget = 26 * 1024 * 1024;
constexpr std::size_t read_ahead = 2;
constexpr unsigned most_workers = 16;
constexpr std::size_t quarters = 4;

// What libdeflate 1.14's compressor allocates: hash chains at levels 2 to
// 9, a smaller table at 1, binary trees at 10 to 12.
std::size_t compressor_memory(int level) {
    return level <= 1 ? 200 * 1024 : level <= 9 ? 660 * 1024 : 9 * 1024 * 1024;
}

std::size_t deflate_bound(std::size_t length) {
    return libdeflate_deflate_compress_bound(nullptr, length);
}

// A quarter of a block's data, the last one the shortest.
std::size_t quarter_of(std::size_t block_size) {
    return (block_size + quarters - 1) / quarters;
}

// A block's buffer: its data, or its piece however it was made, whole or in
// quarters, each joined.
std::size_t block_room(std::size_t block_size) {
    std::size_t quarter = quarter_of(block_size);
    std::size_t in_quarters = block_size + quarters * (deflate_bound(quarter) - quarter);
    return std::max(deflate_bound(block_size), in_quarters) + quarters * join_room;
}

// A worker's output buffer: a quarter's piece, joined.
std::size_t worker_room(std::size_t block_size) {
    return deflate_bound(quarter_of(block_size)) + join_room;
}

unsigned workers_afforded(int level, std::size_t block_size) {
    std::size_t ahead = read_ahead * block_room(block_size);
    std::size_t left = memory_budget > ahead ? memory_budget - ahead : 0;
    std::size_t each = compressor_memory(level) + block_room(block_size) + worker_room(block_size);
    return unsigned(std::clamp<std::size_t>(left / each, 1, most_workers));
}

struct Block {
    std::unique_ptr<unsigned char[]> buffer; ///< its data, then its piece of the stream
    std::size_t length = 0;                  ///< of the data
    bool last = false;                       ///< ends the stream
    // Filled by the worker that takes it.
    std::size_t out = 0; ///< the length of its piece
    std::uint32_t crc = 0;
    bool failed = false;
    bool done = false; ///< under the lock: the fields above are complete
};

} // namespace

struct DeflateStream {
    DeflateInput input;
    int level;
    std::size_t block_size;
    std::size_t room;           ///< of each buffer: the largest piece, joined
    std::size_t most_in_flight; ///< blocks read and not yet given out

    // Shared with the workers.
    std::mutex lock;
    std::condition_variable work;     ///< a block is waiting, or the stream stops
    std::condition_variable finished; ///< a block is done
    std::deque<Block*> waiting;       ///< blocks no worker has taken yet
    bool stopping = false;
    std::vector<std::thread> workers;

    // The reading thread's alone.
    std::deque<std::unique_ptr<Block>> in_flight;        ///< in the stream's order
    std::vector<std::unique_ptr<unsigned char[]>> spare; ///< buffers of blocks given out
    bool input_ended = false;
    std::size_t given = 0; ///< of the first block's piece
    DeflateTotals totals;
    DeflateFault fault = DeflateFault::none;
    // Where no worker could be started, the reading thread's own.
    libdeflate_compressor* own_compressor = nullptr;
    std::unique_ptr<unsigned char[]> own_out;
};

namespace {

// `length` bytes of data deflated into `out`, which has room for their
// bound, joined unless they end the stream; 0 when they do not fit.
std::size_t deflate_piece(libdeflate_compressor* compressor, const unsigned char* data,
                          std::size_t length, bool last, unsigned char* out, std::size_t room) {
    std::size_t size = libdeflate_deflate_compress(compressor, data, length, out, room - join_room);
    return size != 0 && !last ? join_ready(out, size) : size;
}

// The block's CRC-32, then its piece of the stream into `out` and back into
// the block's own buffer, which its data no longer needs. A piece larger
// than `out` is made in quarters of a whole block (`quarter`), each a piece
// of its own, put one after
// another at the buffer's start: the data first moves to the buffer's end,
// so that the pieces, however much they grow, never reach data not yet
// deflated.
bool deflate_block(libdeflate_compressor* compressor, unsigned char* out, std::size_t room,
                   std::size_t buffer_room, std::size_t quarter, Block& block) {
    unsigned char* buffer = block.buffer.get();
    block.crc = libdeflate_crc32(0, buffer, block.length);
    std::size_t size = deflate_piece(compressor, buffer, block.length, block.last, out, room);
    if (size != 0) {
        std::memcpy(buffer, out, size);
        block.out = size;
        return true;
    }
    std::size_t data_at = buffer_room - block.length;
    std::memmove(buffer + data_at, buffer, block.length);
    // Quarters of a whole block, the last block's too: every piece of the
    // stream but the last then holds as much as the others.
    block.out = 0;
    for (std::size_t from = 0; from < block.length; from += quarter) {
        std::size_t length = std::min(quarter, block.length - from);
        bool last = block.last && from + length == block.length;
        size = deflate_piece(compressor, buffer + data_at + from, length, last, out, room);
        if (size == 0)
            return false;
        std::memcpy(buffer + block.out, out, size);
        block.out += size;
    }
    return true;
}

void work(DeflateStream& stream) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(stream.level);
    std::size_t room = worker_room(stream.block_size);
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[room]);
    for (;;) {
        Block* block;
        {
            std::unique_lock<std::mutex> hold(stream.lock);
            stream.work.wait(hold, [&] { return stream.stopping || !stream.waiting.empty(); });
            if (stream.stopping)
                break;
            block = stream.waiting.front();
            stream.waiting.pop_front();
        }
        bool ok = compressor && out &&
                  deflate_block(compressor, out.get(), room, stream.room,
                                quarter_of(stream.block_size), *block);
        {
            std::lock_guard<std::mutex> hold(stream.lock);
            block->failed = !ok;
            block->done = true;
        }
        stream.finished.notify_one();
    }
    libdeflate_free_compressor(compressor);
}

// The block deflated by the reading thread, where no worker could be had.
void deflate_here(DeflateStream& stream, Block& block) {
    stream.waiting.pop_front(); // the first waiting is the first in flight
    if (!stream.own_compressor)
        stream.own_compressor = libdeflate_alloc_compressor(stream.level);
    if (!stream.own_out)
        stream.own_out.reset(new (std::nothrow) unsigned char[stream.room]);
    block.failed = !(stream.own_compressor && stream.own_out &&
                     deflate_block(stream.own_compressor, stream.own_out.get(), stream.room,
                                   stream.room, quarter_of(stream.block_size), block));
    block.done = true;
}

// Reads the next block whole (short only at the data's end) and hands it to
// the workers. A block cut short ends the stream; data that ends on a block
// boundary gets an empty last block.
bool read_block(DeflateStream& stream) {
    auto block = std::make_unique<Block>();
    if (stream.spare.empty()) {
        block->buffer.reset(new unsigned char[stream.room]);
    } else {
        block->buffer = std::move(stream.spare.back());
        stream.spare.pop_back();
    }
    std::size_t got = 0;
    while (got < stream.block_size) {
        std::int64_t n = stream.input(block->buffer.get() + got, stream.block_size - got);
        if (n < 0) {
            stream.fault = DeflateFault::input;
            return false;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    block->length = got;
    block->last = got < stream.block_size;
    stream.input_ended = block->last;
    {
        std::lock_guard<std::mutex> hold(stream.lock);
        stream.waiting.push_back(block.get());
    }
    stream.in_flight.push_back(std::move(block));
    stream.work.notify_one();
    return true;
}

} // namespace

std::size_t deflate_block_size_for(std::uint64_t size) {
    constexpr std::uint64_t step = 64 * 1024;
    std::uint64_t half = (size / 2 + step - 1) / step * step;
    return std::size_t(std::clamp<std::uint64_t>(half, 512 * 1024, deflate_block_size));
}

DeflateStream* deflate_start(DeflateInput input, int level, unsigned workers,
                             std::size_t block_size) {
    DeflateStream* stream = new DeflateStream;
    stream->input = std::move(input);
    stream->level = level;
    stream->block_size = std::max<std::size_t>(block_size, 1);
    stream->room = block_room(stream->block_size);
    workers = std::clamp(workers, 1u, workers_afforded(level, stream->block_size));
    stream->most_in_flight = workers + read_ahead;
    try {
        for (unsigned i = 0; i < workers; ++i)
            stream->workers.emplace_back(work, std::ref(*stream));
    } catch (const std::system_error&) {
        // Fewer threads than asked do the same work; with none, the
        // reading thread deflates each block itself (deflate_read).
    }
    return stream;
}

std::int64_t deflate_read(DeflateStream& stream, unsigned char* to, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        while (stream.fault == DeflateFault::none && !stream.input_ended &&
               stream.in_flight.size() < stream.most_in_flight)
            read_block(stream);
        if (stream.fault != DeflateFault::none)
            return -1;
        if (stream.in_flight.empty())
            break; // the stream's end
        Block& first = *stream.in_flight.front();
        if (stream.workers.empty() && !first.done)
            deflate_here(stream, first);
        {
            std::unique_lock<std::mutex> hold(stream.lock);
            stream.finished.wait(hold, [&] { return first.done; });
        }
        if (first.failed) {
            stream.fault = DeflateFault::deflate;
            return -1;
        }
        std::size_t n = std::min(len - done, first.out - stream.given);
        std::memcpy(to + done, first.buffer.get() + stream.given, n);
        done += n;
        stream.given += n;
        if (stream.given == first.out) {
            DeflateTotals& totals = stream.totals;
            totals.crc = std::uint32_t(crc32_combine(totals.crc, first.crc, z_off_t(first.length)));
            totals.in += first.length;
            totals.out += first.out;
            stream.spare.push_back(std::move(first.buffer));
            stream.in_flight.pop_front();
            stream.given = 0;
        }
    }
    return std::int64_t(done);
}

DeflateFault deflate_fault(const DeflateStream& stream) {
    return stream.fault;
}

DeflateTotals deflate_totals(const DeflateStream& stream) {
    return stream.totals;
}

void deflate_stop(DeflateStream* stream) {
    {
        std::lock_guard<std::mutex> hold(stream->lock);
        stream->stopping = true;
    }
    stream->work.notify_all();
    for (std::thread& worker : stream->workers)
        worker.join();
    libdeflate_free_compressor(stream->own_compressor);
    delete stream;
}
