// The deflate stream made on several threads: it inflates to the data at
// every size around the blocks' edges, is the same whatever the number of
// workers, stays near one stream's size, and stops cleanly.
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deflate_samples.h"
#include "pkzip/parallel_deflate.h"

namespace {

constexpr std::size_t block = deflate_block_size;

struct Deflated {
    std::string stream;
    DeflateTotals totals;
};

// The data as the stream's input, read on from `at`.
DeflateInput read_from(const std::string& data, std::size_t& at) {
    return [&data, &at](unsigned char* to, std::size_t len) {
        std::size_t n = std::min(len, data.size() - at);
        data.copy(reinterpret_cast<char*>(to), n, at);
        at += n;
        return std::int64_t(n);
    };
}

// The whole stream, read in pieces of `piece` bytes.
Deflated deflate_all(const std::string& data, int level, unsigned workers, std::size_t piece = 8191,
                     std::size_t block_size = block) {
    std::size_t at = 0;
    DeflateStream* stream = deflate_start(read_from(data, at), level, workers, block_size);
    Deflated out;
    std::vector<unsigned char> buffer(piece);
    for (;;) {
        std::int64_t n = deflate_read(*stream, buffer.data(), piece);
        EXPECT_GE(n, 0);
        if (n <= 0)
            break;
        out.stream.append(reinterpret_cast<char*>(buffer.data()), std::size_t(n));
        if (std::size_t(n) < piece)
            break;
    }
    EXPECT_EQ(deflate_fault(*stream), DeflateFault::none);
    out.totals = deflate_totals(*stream);
    deflate_stop(stream);
    return out;
}

// Letters of a sixteen-letter alphabet, at random: data that deflates to
// about half.
std::string letters(std::size_t size) {
    std::mt19937 random(7);
    std::string data(size, 'a');
    for (char& c : data)
        c = char('a' + random() % 16);
    return data;
}

std::uint32_t crc_of(const std::string& data) {
    return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// Every size around the blocks' edges, for blocks of several sizes, at
// every level (those behind PKZIP's options with the blocks it uses), of a
// log, of noise and of zeros.
TEST(ParallelDeflate, InflatesToTheDataAtEverySizeAndLevel) {
    for (std::size_t block_size : {std::size_t(1000), std::size_t(65536), block}) {
        const std::size_t b = block_size;
        const std::size_t sizes[] = {0, 1, b - 1, b, b + 1, 2 * b, 5 * b + 17};
        std::vector<int> levels = {1, 3, 7, 9};
        if (block_size != block)
            levels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        for (std::size_t size : sizes) {
            for (const std::string& data :
                 {board_log(size), noise(size), std::string(size, '\0')}) {
                for (int level : levels) {
                    SCOPED_TRACE("blocks of " + std::to_string(b) + ", size " +
                                 std::to_string(size) + ", level " + std::to_string(level));
                    Deflated out = deflate_all(data, level, 3, 8191, block_size);
                    EXPECT_EQ(inflate_all(out.stream), data);
                    EXPECT_EQ(out.totals.in, size);
                    EXPECT_EQ(out.totals.out, out.stream.size());
                    EXPECT_EQ(out.totals.crc, crc_of(data));
                }
            }
        }
    }
}

TEST(ParallelDeflate, TheSameStreamWhateverTheWorkersAndReads) {
    std::string data = board_log(9 * block + 123);
    std::string one = deflate_all(data, 6, 1).stream;
    EXPECT_EQ(deflate_all(data, 6, 2, 1).stream, one);
    EXPECT_EQ(deflate_all(data, 6, 7, 65536).stream, one);
    EXPECT_EQ(deflate_all(data, 6, 32).stream, one);
    // Blocks that deflate too little for a worker's buffer are made in
    // quarters: noise, and letters of a small alphabet (about half).
    std::string mixed = board_log(2 * block) + noise(2 * block + 7) + letters(3 * block);
    std::string mixed_one = deflate_all(mixed, 7, 1).stream;
    EXPECT_EQ(inflate_all(mixed_one), mixed);
    for (unsigned workers : {3u, 16u})
        EXPECT_EQ(deflate_all(mixed, 7, workers, 65536).stream, mixed_one);
    std::string small = noise(300 * 1000) + board_log(300 * 1000);
    std::string blocks = deflate_all(small, 9, 1, 8191, 4096).stream;
    for (unsigned workers : {2u, 7u, 32u})
        EXPECT_EQ(deflate_all(small, 9, workers, 1000, 4096).stream, blocks);
}

// The levels behind -es, -ef, -en and -ex make ever smaller streams, each
// near zlib's one stream of the whole at its level: a block starts with
// no history, which costs little.
TEST(ParallelDeflate, SmallerAtEachLevelAndNearOneStream) {
    std::string data = board_log(20 * block);
    std::size_t before = SIZE_MAX;
    for (int level : {1, 3, 7, 9}) {
        uLongf size = compressBound(uLong(data.size()));
        std::vector<Bytef> whole(size);
        ASSERT_EQ(compress2(whole.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                            uLong(data.size()), level),
                  Z_OK);
        std::size_t blocks = deflate_all(data, level, 4).stream.size();
        EXPECT_LT(double(blocks), 1.03 * double(size)) << "level " << level;
        EXPECT_LT(blocks, before) << "level " << level;
        before = blocks;
    }
}

TEST(ParallelDeflate, AReadErrorStopsTheStream) {
    std::size_t calls = 0;
    DeflateStream* stream = deflate_start(
        [&](unsigned char* to, std::size_t len) {
            if (++calls > 3)
                return std::int64_t(-1);
            std::fill(to, to + len, 'x');
            return std::int64_t(len);
        },
        6, 2);
    std::vector<unsigned char> buffer(8192);
    std::int64_t n = 0;
    for (int i = 0; i < 1000 && n >= 0; ++i)
        n = deflate_read(*stream, buffer.data(), buffer.size());
    EXPECT_EQ(n, -1);
    EXPECT_EQ(deflate_fault(*stream), DeflateFault::input);
    deflate_stop(stream);
}

// As when the archive write is cancelled: blocks still in the workers'
// hands, others waiting for them.
TEST(ParallelDeflate, StopsInTheMiddle) {
    std::string data = board_log(60 * block);
    for (std::size_t read : {0, 1, 1000}) {
        std::size_t at = 0;
        DeflateStream* stream = deflate_start(read_from(data, at), 9, 4);
        std::vector<unsigned char> buffer(read);
        if (read > 0) {
            EXPECT_EQ(deflate_read(*stream, buffer.data(), read), std::int64_t(read));
        }
        deflate_stop(stream);
        // Blocks in flight, not the file: twice the workers, and one more read.
        EXPECT_LE(at, 9 * block) << "after " << read << " bytes";
    }
}

} // namespace
