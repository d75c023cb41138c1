// Data for the deflate tests, and zlib's own reading of a raw stream.
#pragma once

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

/// A board's log: lines alike in shape, differing in their figures, and
/// now and then a run of noise that does not deflate.
inline std::string board_log(std::size_t size, unsigned seed = 7) {
    static const char* const who[] = {"SYSOP", "GUEST", "ALICE SMITH", "BOB", "CAROL JONES"};
    std::mt19937 random(seed);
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

/// Bytes that do not deflate.
inline std::string noise(std::size_t size, unsigned seed = 3) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

/// Raw inflate of the whole stream, which must end exactly at its end.
inline std::string inflate_all(const std::string& stream) {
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
