// The deflate stream made on several threads: it inflates to the data at
// every size around the blocks' edges, is the same whatever the number of
// workers, stays near one stream's size, and stops cleanly.
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkzip/parallel_deflate.h"

namespace {

constexpr std::size_t block = deflate_block_size;

// A board's log: lines alike in shape, differing in their figures, and now
// and then a run of noise that does not deflate.
std::string board_log(std::size_t size) {
    static const char* const who[] = {"SYSOP", "GUEST", "ALICE SMITH", "BOB", "CAROL JONES"};
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size) {
        unsigned n = random();
        text += std::to_string(n % 24) + ":" + std::to_string(n % 60) + " Node " +
                std::to_string(n % 9) + ": " + who[n % 5] + " read message #" +
                std::to_string(n % 100000) + "\r\n";
        if (n % 97 == 0)
            for (int i = 0; i < 300; ++i)
                text += char(random());
    }
    text.resize(size);
    return text;
}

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
Deflated deflate_all(const std::string& data, int level, unsigned workers,
                     std::size_t piece = 8191) {
    std::size_t at = 0;
    DeflateStream* stream = deflate_start(read_from(data, at), level, workers);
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

// Raw inflate of the whole stream, which must end exactly at its end.
std::string inflate_all(const std::string& stream) {
    z_stream z = {};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    std::string out;
    std::vector<unsigned char> buffer(65536);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
    inflateEnd(&z);
    return out;
}

std::uint32_t crc_of(const std::string& data) {
    return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

TEST(ParallelDeflate, InflatesToTheDataAtEverySizeAndLevel) {
    const std::size_t sizes[] = {0,     1,         32 * 1024 - 1, block - 1,
                                 block, block + 1, 2 * block,     5 * block + 17};
    for (std::size_t size : sizes) {
        std::string data = board_log(size);
        for (int level : {1, 3, 6, 9}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", level " + std::to_string(level));
            Deflated out = deflate_all(data, level, 3);
            EXPECT_EQ(inflate_all(out.stream), data);
            EXPECT_EQ(out.totals.in, size);
            EXPECT_EQ(out.totals.out, out.stream.size());
            EXPECT_EQ(out.totals.crc, crc_of(data));
        }
    }
}

TEST(ParallelDeflate, TheSameStreamWhateverTheWorkersAndReads) {
    std::string data = board_log(9 * block + 123);
    std::string one = deflate_all(data, 6, 1).stream;
    EXPECT_EQ(deflate_all(data, 6, 2, 1).stream, one);
    EXPECT_EQ(deflate_all(data, 6, 7, 65536).stream, one);
    EXPECT_EQ(deflate_all(data, 6, 32).stream, one);
}

// Each block refers back into the one before: the blocks together are
// hardly larger than one stream of the whole.
TEST(ParallelDeflate, NearlyAsSmallAsOneStream) {
    std::string data = board_log(40 * block);
    for (int level : {1, 6, 9}) {
        uLongf size = compressBound(uLong(data.size()));
        std::vector<Bytef> whole(size);
        ASSERT_EQ(compress2(whole.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                            uLong(data.size()), level),
                  Z_OK);
        EXPECT_LT(double(deflate_all(data, level, 4).stream.size()), 1.01 * double(size))
            << "level " << level;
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
