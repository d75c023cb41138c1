// The walk that finds a stream's final block, against zlib's own block
// boundaries (inflate with Z_BLOCK) on streams of every kind of block, and
// on damaged ones; and the join: whole streams of every libdeflate level,
// made one, inflate by zlib to the data, byte for byte.
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deflate_samples.h"
#include "pkzip/deflate_join.h"

namespace {

// What zlib's inflate says of a raw stream: where each block begins and
// where the stream ends, in bits, or that it is no complete valid stream.
FinalBlock zlib_final_block(const std::string& stream) {
    z_stream z = {};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size());
    std::vector<unsigned char> out(1 << 16);
    FinalBlock found;
    std::size_t last_start = 0;
    for (;;) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        int rc = inflate(&z, Z_BLOCK);
        if (rc == Z_STREAM_END) {
            found.found = true;
            break;
        }
        if (rc != Z_OK)
            break; // damaged, or cut short
        if (z.data_type & 128) {
            // At a block boundary: the bits held are the unused part of the last byte taken.
            std::size_t at = std::size_t(z.total_in) * 8 - std::size_t(z.data_type & 63);
            if (z.data_type & 64)
                found.end_bit = at; // after the final block
            else
                last_start = at; // a block begins
        }
    }
    inflateEnd(&z);
    found.header_bit = last_start;
    return found;
}

std::string libdeflate_stream(const std::string& data, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_deflate_compress_bound(compressor, data.size()), '\0');
    out.resize(
        libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    EXPECT_GT(out.size(), 0u);
    return out;
}

// zlib's raw deflate with a strategy, flushed every `every` bytes (0: never).
std::string zlib_stream(const std::string& data, int level, int strategy, int flush,
                        std::size_t every) {
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    std::string out(deflateBound(&z, uLong(data.size())) + 64 * (data.size() / 64 + 2), '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    std::size_t at = 0;
    do {
        std::size_t piece = every == 0 ? data.size() - at : std::min(every, data.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = uInt(piece);
        at += piece;
        EXPECT_EQ(deflate(&z, at == data.size() ? Z_FINISH : flush),
                  at == data.size() ? Z_STREAM_END : Z_OK);
    } while (at < data.size());
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

void expect_same(const FinalBlock& walked, const FinalBlock& zlib, const std::string& what) {
    EXPECT_EQ(walked.found, zlib.found) << what;
    if (walked.found && zlib.found) {
        EXPECT_EQ(walked.header_bit, zlib.header_bit) << what;
        EXPECT_EQ(walked.end_bit, zlib.end_bit) << what;
    }
}

struct Sample {
    const char* name;
    std::string data;
};

std::vector<Sample> samples() {
    return {{"empty", ""},
            {"one byte", "x"},
            {"a log", board_log(100 * 1000)},
            {"a longer log", board_log(700 * 1000, 5)},
            {"noise", noise(70 * 1000)},
            {"zeros", std::string(1 << 20, '\0')}};
}

TEST(FinalBlock, WhereZlibFindsIt) {
    for (const Sample& sample : samples()) {
        for (int level = 0; level <= 12; ++level) {
            if (level >= 10 && sample.data.size() > 200 * 1000)
                continue; // slow, and no other kind of block
            std::string stream = libdeflate_stream(sample.data, level);
            FinalBlock zlib = zlib_final_block(stream);
            ASSERT_TRUE(zlib.found) << sample.name << ", libdeflate level " << level;
            expect_same(
                final_block(reinterpret_cast<const unsigned char*>(stream.data()), stream.size()),
                zlib, std::string(sample.name) + ", libdeflate level " + std::to_string(level));
        }
        // zlib's fixed, Huffman-only, run-length and stored blocks, and many
        // blocks: empty stored ones (sync and full flushes) and empty fixed
        // ones (partial flushes).
        struct {
            const char* how;
            int level, strategy, flush;
            std::size_t every;
        } const ways[] = {
            {"fixed", 6, Z_FIXED, Z_NO_FLUSH, 0},
            {"Huffman only", 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 0},
            {"run-length", 6, Z_RLE, Z_NO_FLUSH, 0},
            {"stored", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0},
            {"sync flushes", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 9999},
            {"full flushes", 1, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 4321},
            {"partial flushes", 9, Z_DEFAULT_STRATEGY, Z_PARTIAL_FLUSH, 777},
            {"stored, sync flushes", 0, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 3000},
        };
        for (const auto& way : ways) {
            std::string stream =
                zlib_stream(sample.data, way.level, way.strategy, way.flush, way.every);
            FinalBlock zlib = zlib_final_block(stream);
            ASSERT_TRUE(zlib.found) << sample.name << ", zlib " << way.how;
            expect_same(
                final_block(reinterpret_cast<const unsigned char*>(stream.data()), stream.size()),
                zlib, std::string(sample.name) + ", zlib " + way.how);
        }
    }
}

// A stream cut short, each of its bits flipped in turn, and bytes at
// random: the walk refuses what zlib refuses and finds what zlib finds.
TEST(FinalBlock, DamagedAsZlibSeesIt) {
    std::vector<std::string> streams = {
        libdeflate_stream(board_log(2000), 6),
        libdeflate_stream(board_log(300), 1),
        zlib_stream(board_log(1500), 6, Z_FIXED, Z_NO_FLUSH, 0),
        zlib_stream(board_log(900), 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 200),
        libdeflate_stream(noise(200), 6),
    };
    for (std::size_t s = 0; s < streams.size(); ++s) {
        const std::string& whole = streams[s];
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            std::string part = whole.substr(0, cut);
            expect_same(final_block(reinterpret_cast<const unsigned char*>(part.data()), cut),
                        zlib_final_block(part),
                        "stream " + std::to_string(s) + " cut at " + std::to_string(cut));
        }
        for (std::size_t bit = 0; bit < whole.size() * 8; ++bit) {
            std::string flipped = whole;
            flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
            expect_same(
                final_block(reinterpret_cast<const unsigned char*>(flipped.data()), flipped.size()),
                zlib_final_block(flipped),
                "stream " + std::to_string(s) + " bit " + std::to_string(bit) + " flipped");
        }
    }
    // Longer streams, where the walk takes its fast steps: one bit flipped
    // at random places, many times over.
    std::mt19937 random(19);
    for (const std::string& whole :
         {libdeflate_stream(board_log(200 * 1000, 11), 6),
          libdeflate_stream(board_log(90 * 1000), 1),
          zlib_stream(board_log(60 * 1000), 9, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 7000),
          zlib_stream(board_log(60 * 1000), 6, Z_FIXED, Z_NO_FLUSH, 0)}) {
        for (int i = 0; i < 400; ++i) {
            std::string flipped = whole;
            std::size_t bit = random() % (whole.size() * 8);
            flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
            expect_same(
                final_block(reinterpret_cast<const unsigned char*>(flipped.data()), flipped.size()),
                zlib_final_block(flipped),
                "a longer stream, bit " + std::to_string(bit) + " flipped");
        }
    }
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = noise(1 + random() % 64, unsigned(i));
        expect_same(final_block(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                    zlib_final_block(bytes), "random bytes " + std::to_string(i));
    }
}

// The data cut into pieces, each deflated whole at one level, all but the
// last made ready to be followed, then joined.
std::string joined(const std::string& data, int level, std::size_t piece,
                   std::vector<std::size_t>& added) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::string stream;
    std::size_t at = 0;
    do {
        std::size_t length = std::min(piece, data.size() - at);
        bool last = at + length == data.size();
        std::vector<unsigned char> out(libdeflate_deflate_compress_bound(compressor, length) +
                                       join_room);
        std::size_t size = libdeflate_deflate_compress(compressor, data.data() + at, length,
                                                       out.data(), out.size() - join_room);
        EXPECT_GT(size, 0u);
        if (!last) {
            std::size_t ready = join_ready(out.data(), size);
            EXPECT_GT(ready, size);
            added.push_back(ready - size);
            size = ready;
        }
        stream.append(reinterpret_cast<char*>(out.data()), size);
        at += length;
    } while (at < data.size());
    libdeflate_free_compressor(compressor);
    return stream;
}

TEST(Join, EveryLevelInflatesAsOne) {
    std::vector<std::size_t> added;
    for (const Sample& sample : samples()) {
        for (int level = 0; level <= 12; ++level) {
            std::string data = level >= 10 ? sample.data.substr(0, 150 * 1000) : sample.data;
            for (std::size_t piece : {1, 1000, 65535, 65536, 100 * 1000 + 1, 512 * 1024}) {
                if (data.size() / piece > 2000)
                    continue; // enough pieces of that size seen
                SCOPED_TRACE(std::string(sample.name) + ", level " + std::to_string(level) +
                             ", pieces of " + std::to_string(piece));
                EXPECT_EQ(inflate_all(joined(data, level, piece, added)), data);
            }
        }
    }
    // Both ways of adding the empty block came up: in the last byte's spare
    // bits (4 bytes) and after it (5).
    EXPECT_NE(std::count(added.begin(), added.end(), 4u), 0);
    EXPECT_NE(std::count(added.begin(), added.end(), 5u), 0);
    EXPECT_EQ(std::count(added.begin(), added.end(), 4u) +
                  std::count(added.begin(), added.end(), 5u),
              std::ptrdiff_t(added.size()));
}

TEST(Join, RefusesWhatIsNoWholeStream) {
    std::string stream = libdeflate_stream(board_log(5000), 6);
    std::vector<unsigned char> room(stream.begin(), stream.end());
    room.resize(stream.size() + 1 + join_room);
    // Cut short, or with a byte more after its end.
    EXPECT_EQ(join_ready(room.data(), stream.size() - 1), 0u);
    room[stream.size()] = 0;
    EXPECT_EQ(join_ready(room.data(), stream.size() + 1), 0u);
    EXPECT_EQ(join_ready(room.data(), 0), 0u);
    EXPECT_GT(join_ready(room.data(), stream.size()), stream.size());
}

} // namespace
