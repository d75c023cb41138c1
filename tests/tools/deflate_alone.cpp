// The built-in PKZIP's deflate alone, for the benchmarks: the file deflated
// in blocks on the workers, the stream written to OUT and synced, its size
// printed. What ZEV's run cannot beat: no zip around it, no read-back.
// deflate_alone LEVEL BLOCK_KIB WORKERS FILE OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pkzip/parallel_deflate.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: deflate_alone LEVEL BLOCK_KIB WORKERS FILE OUT\n");
        return 2;
    }
    int level = std::atoi(argv[1]);
    std::size_t block = std::size_t(std::atol(argv[2])) * 1024;
    unsigned workers = unsigned(std::atoi(argv[3]));
    int in = open(argv[4], O_RDONLY);
    int out = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    DeflateStream* stream = deflate_start(
        [in](unsigned char* to, std::size_t len) { return std::int64_t(read(in, to, len)); }, level,
        workers, block);
    std::vector<unsigned char> chunk(std::size_t(1) << 20);
    std::int64_t n;
    while ((n = deflate_read(*stream, chunk.data(), chunk.size())) > 0)
        if (write(out, chunk.data(), std::size_t(n)) != n) {
            std::perror("write");
            return 1;
        }
    if (n < 0 || fdatasync(out) != 0) {
        std::fprintf(stderr, "deflate_alone: failed\n");
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(deflate_totals(*stream).out));
    deflate_stop(stream);
    return 0;
}
