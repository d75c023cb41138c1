// The deflate stream of a large file on every core. Each block is a piece
// of one stream: raw deflate, primed with the 32 KiB of data before it, and
// ended with a sync flush (the last with the stream's end), so the pieces
// joined in order inflate as one. The thread that reads the stream also
// reads the data; the workers only deflate, each its own block.
#include "pkzip/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t window = 32 * 1024; // what deflate may refer back to
// Each worker holds about a megabyte (its deflate state and two blocks in
// flight); past this the memory would pass 32 MB.
constexpr unsigned most_workers = 24;

struct Block {
    std::vector<unsigned char> in;         ///< the data; freed once deflated
    std::vector<unsigned char> dictionary; ///< the data just before it
    std::size_t length = 0;                ///< of the data
    bool last = false;                     ///< ends the stream
    // Filled by the worker that takes it.
    std::vector<unsigned char> out;
    std::uint32_t crc = 0;
    bool failed = false;
    bool done = false; ///< under the lock: the fields above are complete
};

} // namespace

struct DeflateStream {
    DeflateInput input;
    int level;
    std::size_t most_in_flight; ///< blocks read and not yet given out

    // Shared with the workers.
    std::mutex lock;
    std::condition_variable work;     ///< a block is waiting, or the stream stops
    std::condition_variable finished; ///< a block is done
    std::deque<Block*> waiting;       ///< blocks no worker has taken yet
    bool stopping = false;
    std::vector<std::thread> workers;

    // The reading thread's alone.
    std::deque<std::unique_ptr<Block>> in_flight; ///< in the stream's order
    std::vector<unsigned char> history;           ///< the last 32 KiB read
    bool input_ended = false;
    std::size_t given = 0; ///< of the first block's output
    DeflateTotals totals;
    DeflateFault fault = DeflateFault::none;
};

namespace {

bool deflate_block(z_stream& z, Block& block) {
    if (deflateReset(&z) != Z_OK)
        return false;
    if (!block.dictionary.empty() &&
        deflateSetDictionary(&z, block.dictionary.data(), uInt(block.dictionary.size())) != Z_OK)
        return false;
    int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    // Room for text that deflates well; more when it does not.
    block.out.resize(block.length / 4 + 4096);
    z.next_in = block.in.data();
    z.avail_in = uInt(block.length);
    std::size_t have = 0;
    for (;;) {
        z.next_out = block.out.data() + have;
        z.avail_out = uInt(block.out.size() - have);
        int rc = deflate(&z, flush);
        have = block.out.size() - z.avail_out;
        if (rc == Z_STREAM_END || (rc == Z_OK && !block.last && z.avail_out != 0))
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return false;
        block.out.resize(block.out.size() * 2);
    }
    block.out.resize(have);
    block.out.shrink_to_fit();
    block.crc = std::uint32_t(crc32(0, block.in.data(), uInt(block.length)));
    std::vector<unsigned char>().swap(block.in);
    std::vector<unsigned char>().swap(block.dictionary);
    return true;
}

void work(DeflateStream& stream) {
    // The same settings as libzip's own deflate.
    z_stream z = {};
    bool ready = deflateInit2(&z, stream.level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY) == Z_OK;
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
        bool ok = false;
        try {
            ok = ready && deflate_block(z, *block);
        } catch (const std::bad_alloc&) {
        }
        {
            std::lock_guard<std::mutex> hold(stream.lock);
            block->failed = !ok;
            block->done = true;
        }
        stream.finished.notify_one();
    }
    if (ready)
        deflateEnd(&z);
}

// Reads the next block whole (short only at the data's end) and hands it to
// the workers. A block cut short ends the stream; data that ends on a block
// boundary gets an empty last block.
bool read_block(DeflateStream& stream) {
    auto block = std::make_unique<Block>();
    block->in.resize(deflate_block_size);
    std::size_t got = 0;
    while (got < deflate_block_size) {
        std::int64_t n = stream.input(block->in.data() + got, deflate_block_size - got);
        if (n < 0) {
            stream.fault = DeflateFault::input;
            return false;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    block->length = got;
    block->last = got < deflate_block_size;
    block->dictionary = stream.history;
    // The history is the last 32 KiB of the data read so far.
    std::vector<unsigned char>& history = stream.history;
    auto end = block->in.begin() + std::ptrdiff_t(got);
    if (got >= window) {
        history.assign(end - std::ptrdiff_t(window), end);
    } else {
        history.insert(history.end(), block->in.begin(), end);
        if (history.size() > window)
            history.erase(history.begin(), history.end() - std::ptrdiff_t(window));
    }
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

DeflateStream* deflate_start(DeflateInput input, int level, unsigned workers) {
    DeflateStream* stream = new DeflateStream;
    stream->input = std::move(input);
    stream->level = level;
    workers = std::clamp(workers, 1u, most_workers);
    // Twice the workers: each finds a block waiting while the first is given out.
    stream->most_in_flight = 2 * std::size_t(workers);
    try {
        for (unsigned i = 0; i < workers; ++i)
            stream->workers.emplace_back(work, std::ref(*stream));
    } catch (const std::system_error&) {
        // Fewer threads than asked do the same work; none, none at all.
        if (stream->workers.empty())
            stream->fault = DeflateFault::threads;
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
        {
            std::unique_lock<std::mutex> hold(stream.lock);
            stream.finished.wait(hold, [&] { return first.done; });
        }
        if (first.failed) {
            stream.fault = DeflateFault::zlib;
            return -1;
        }
        std::size_t n = std::min(len - done, first.out.size() - stream.given);
        std::memcpy(to + done, first.out.data() + stream.given, n);
        done += n;
        stream.given += n;
        if (stream.given == first.out.size()) {
            DeflateTotals& totals = stream.totals;
            totals.crc = std::uint32_t(crc32_combine(totals.crc, first.crc, z_off_t(first.length)));
            totals.in += first.length;
            totals.out += first.out.size();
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
    delete stream;
}
