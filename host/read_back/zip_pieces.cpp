// The read-back of a large zip entry on every core. The built-in PKZIP
// deflates the log in blocks that each end with an empty stored block
// (00 00 FF FF) and refer to nothing before them, so the entry's stream
// can be cut at those marks and each piece inflated on its own. A piece
// that inflates alone, from a fresh window, to its very end on a block
// boundary reads the same inside the whole stream: the pieces together
// are the entry. Anything else (another archiver's zip, a mark that only
// looks like one) is left to the reading in one stream.
#include "host/read_back/zip_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "host/backend.h"
#include "pkzip/pkzip_host.h"

namespace {

// Smaller entries are read in one stream in no time.
constexpr std::uint64_t least_packed = std::uint64_t(4) << 20;
constexpr std::size_t scan_chunk = std::size_t(1) << 20;
// Each reader's buffers, small enough that all of them stay well in the
// memory the built-in PKZIP itself keeps to.
constexpr std::size_t piece_chunk = std::size_t(256) << 10;
constexpr unsigned most_readers = 16;
// A day's archive has a few entries: a central directory larger than this,
// or with more entries, is no archive the piece reader takes.
constexpr std::uint64_t most_directory = std::uint64_t(1) << 20;
constexpr std::size_t most_entries = 4096;
// The built-in PKZIP ends a block every 512 KiB of data; marks much closer
// than that are no stream of its.
constexpr std::uint64_t least_between_marks = std::uint64_t(64) << 10;

std::uint32_t le16(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
std::uint32_t le32(const unsigned char* p) {
    return le16(p) | le16(p + 2) << 16;
}
std::uint64_t le64(const unsigned char* p) {
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

bool read_all(FileHandle file, std::uint64_t at, unsigned char* to, std::size_t count) {
    while (count > 0) {
        std::size_t got = 0;
        if (read_at(file, at, reinterpret_cast<char*>(to), count, got) != 0 || got == 0)
            return false;
        at += got;
        to += got;
        count -= got;
    }
    return true;
}

// One entry of the central directory, as far as the read-back needs it.
struct ZipEntry {
    std::uint32_t crc = 0;
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint64_t header = 0; ///< where its local header is
    std::uint32_t method = 0;
    std::uint32_t flags = 0;
    std::string name;
};

// The central directory's place, from the end records (zip64's too).
bool find_directory(FileHandle file, std::uint64_t size, std::uint64_t& at, std::uint64_t& length) {
    std::size_t tail = std::size_t(std::min<std::uint64_t>(size, 65535 + 22));
    std::vector<unsigned char> end(tail);
    if (tail < 22 || !read_all(file, size - tail, end.data(), tail))
        return false;
    std::size_t i = tail - 22 + 1;
    while (i-- > 0)
        if (le32(&end[i]) == 0x06054b50)
            break;
    if (i == std::size_t(-1))
        return false;
    std::uint64_t record = size - tail + i;
    length = le32(&end[i + 12]);
    at = le32(&end[i + 16]);
    if (length != 0xffffffff && at != 0xffffffff)
        return true;
    unsigned char locator[20], record64[56];
    if (record < 20 || !read_all(file, record - 20, locator, 20) || le32(locator) != 0x07064b50 ||
        !read_all(file, le64(locator + 8), record64, 56) || le32(record64) != 0x06064b50)
        return false;
    length = le64(record64 + 40);
    at = le64(record64 + 48);
    return true;
}

std::vector<ZipEntry> read_directory(FileHandle file, std::uint64_t size) {
    std::uint64_t at = 0, length = 0;
    if (!find_directory(file, size, at, length) || length > most_directory || at + length > size)
        return {};
    std::vector<unsigned char> dir(length);
    if (!read_all(file, at, dir.data(), dir.size()))
        return {};
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i + 46 <= dir.size() && le32(&dir[i]) == 0x02014b50;) {
        const unsigned char* p = &dir[i];
        std::size_t name = le16(p + 28), extra = le16(p + 30), comment = le16(p + 32);
        if (i + 46 + name + extra + comment > dir.size())
            return {};
        ZipEntry entry;
        entry.flags = le16(p + 8);
        entry.method = le16(p + 10);
        entry.crc = le32(p + 16);
        entry.packed = le32(p + 20);
        entry.size = le32(p + 24);
        entry.header = le32(p + 42);
        entry.name.assign(reinterpret_cast<const char*>(p + 46), name);
        // zip64: the fields that overflowed, in this order.
        for (std::size_t e = 46 + name; e + 4 <= 46 + name + extra;) {
            std::size_t id = le16(p + e), data = le16(p + e + 2), next = e + 4;
            if (e + 4 + data > 46 + name + extra)
                return {};
            if (id == 1) {
                for (std::uint64_t* field : {&entry.size, &entry.packed, &entry.header})
                    if (*field == 0xffffffff && next + 8 <= e + 4 + data) {
                        *field = le64(p + next);
                        next += 8;
                    }
            }
            e += 4 + data;
        }
        if (entries.size() == most_entries)
            return {};
        entries.push_back(entry);
        i += 46 + name + extra + comment;
    }
    return entries;
}

// Where the entry's deflate stream begins, from its local header.
bool data_start(FileHandle file, const ZipEntry& entry, std::uint64_t& at) {
    unsigned char local[30];
    if (!read_all(file, entry.header, local, 30) || le32(local) != 0x04034b50 ||
        le16(local + 8) != entry.method)
        return false;
    // Its CRC as the local header gives it too, unless a data descriptor
    // follows the data (then the header holds none): a reader may go by either.
    if (!(le16(local + 6) & 8) && le32(local + 14) != entry.crc)
        return false;
    std::size_t name = le16(local + 26), extra = le16(local + 28);
    std::string local_name(name, '\0');
    if (!read_all(file, entry.header + 30, reinterpret_cast<unsigned char*>(local_name.data()),
                  name) ||
        local_name != entry.name)
        return false;
    at = entry.header + 30 + name + extra;
    return true;
}

// The ends of the empty stored blocks in [from, to): where pieces may start;
// none when there are more than `most` (no stream of the built-in PKZIP's).
std::vector<std::uint64_t> marks_in(FileHandle file, std::uint64_t from, std::uint64_t to,
                                    std::size_t most) {
    static const unsigned char mark[4] = {0x00, 0x00, 0xff, 0xff};
    std::vector<std::uint64_t> marks;
    std::vector<unsigned char> buffer(scan_chunk + 3);
    for (std::uint64_t at = from; at < to;) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(scan_chunk + 3, to - at));
        if (!read_all(file, at, buffer.data(), want))
            return {};
        const unsigned char* start = buffer.data();
        const unsigned char* end = start + want;
        for (const unsigned char* p = start;
             (p = static_cast<const unsigned char*>(std::memchr(p, 0, std::size_t(end - p))));
             ++p) {
            if (end - p < 4 || std::memcmp(p, mark, 4) != 0 ||
                at + std::uint64_t(p - start) + 4 >= to)
                continue;
            if (marks.size() == most)
                return {};
            marks.push_back(at + std::uint64_t(p - start) + 4);
        }
        if (want < scan_chunk + 3)
            break;
        at += scan_chunk;
    }
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    return marks;
}

struct Piece {
    std::uint64_t from = 0, to = 0; ///< its deflated bytes in the file
    std::uint64_t out = 0;          ///< where its bytes begin in the entry (guessed)
    std::uint64_t made = 0;         ///< how many bytes it inflated to
    std::uint32_t crc = 0;
    bool good = false;
    std::uint64_t differs_at = ~std::uint64_t(0); ///< the first place past the mark not the log's
};

// Inflates one piece alone and compares what the log holds at its place.
// Good only when it reads to its last byte exactly, ending on a block
// boundary (the stream's end for the last piece), and every byte it gives
// below the note's end is the log's; past it, where it first is not (the
// lines the board wrote while the archiver read are the log's too).
void read_piece(FileHandle file, const RunLog& log, Piece& piece, bool last) {
    std::vector<unsigned char> in(
        std::size_t(std::min<std::uint64_t>(piece.to - piece.from, piece_chunk)));
    std::vector<unsigned char> out(piece_chunk), theirs(piece_chunk);
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK)
        return;
    std::uint64_t at = piece.from;
    piece.crc = crc32(0, nullptr, 0);
    for (;;) {
        if (z.avail_in == 0 && at < piece.to) {
            std::size_t want = std::size_t(std::min<std::uint64_t>(in.size(), piece.to - at));
            if (!read_all(file, at, in.data(), want))
                break;
            at += want;
            z.next_in = in.data();
            z.avail_in = uInt(want);
        }
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        int result = inflate(&z, Z_BLOCK);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            break;
        std::size_t got = out.size() - z.avail_out;
        if (got > 0) {
            piece.crc = crc32(piece.crc, out.data(), uInt(got));
            std::uint64_t where = piece.out + piece.made;
            std::size_t below = 0;
            if (where < log.mark) {
                below = std::size_t(std::min<std::uint64_t>(got, log.mark - where));
                if (!read_all(log.held, where, theirs.data(), below) ||
                    std::memcmp(theirs.data(), out.data(), below) != 0)
                    break;
            }
            if (below < got && piece.differs_at == ~std::uint64_t(0) &&
                (!read_all(log.held, where + below, theirs.data(), got - below) ||
                 std::memcmp(theirs.data(), out.data() + below, got - below) != 0))
                piece.differs_at = where + below;
            piece.made += got;
        }
        bool all_in = z.avail_in == 0 && at == piece.to;
        if (result == Z_STREAM_END) {
            piece.good = last && all_in;
            break;
        }
        // All of it read and nothing more to give: after a whole block, on a
        // byte boundary, not the last block, or it is no piece.
        if (all_in && got == 0) {
            piece.good = !last && (z.data_type & 128) && !(z.data_type & 64) && !(z.data_type & 7);
            break;
        }
    }
    inflateEnd(&z);
}

} // namespace

bool zip_holds_log_in_pieces(FileHandle file, std::uint64_t size, const RunLog& log,
                             std::uint64_t& held) {
    if (size < least_packed)
        return false;
    unsigned readers = std::min(usable_cores(), most_readers);
    if (readers < 2)
        return false;
    // What the archiver read of the log is no longer than the log is now,
    // which bounds the work: an entry longer cannot be the log, and all the
    // entries tried may hold twice as much in all.
    FileState now;
    if (state_of(log.held, now) != 0)
        return false;
    std::uint64_t budget = 2 * now.size;
    for (const ZipEntry& entry : read_directory(file, size)) {
        std::uint64_t start = 0;
        if (entry.method != 8 || (entry.flags & 1) || entry.size < log.mark ||
            entry.size > now.size || entry.packed < least_packed ||
            !data_start(file, entry, start) || start + entry.packed > size)
            continue;
        if (entry.size > budget)
            return false;
        budget -= entry.size;
        std::vector<std::uint64_t> marks = marks_in(
            file, start, start + entry.packed, std::size_t(entry.size / least_between_marks + 16));
        if (marks.empty())
            continue;
        std::vector<Piece> pieces;
        std::uint64_t from = start;
        for (std::uint64_t mark : marks) {
            pieces.push_back({from, mark});
            from = mark;
        }
        pieces.push_back({from, start + entry.packed});
        // Every piece but the last as long as the first (the blocks' size):
        // guessed now, checked once all are read.
        read_piece(file, log, pieces[0], pieces.size() == 1);
        if (!pieces[0].good || pieces[0].made == 0)
            continue;
        std::uint64_t block = pieces[0].made;
        for (std::size_t i = 1; i < pieces.size(); ++i)
            pieces[i].out = block * i;
        std::atomic<std::size_t> next{1};
        auto work = [&] {
            for (std::size_t i; (i = next++) < pieces.size();)
                read_piece(file, log, pieces[i], i + 1 == pieces.size());
        };
        std::vector<std::thread> threads;
        try {
            for (unsigned r = 1; r < readers && r < pieces.size(); ++r)
                threads.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked read the same pieces: this one at least.
        }
        work();
        for (std::thread& thread : threads)
            thread.join();
        std::uint64_t total = 0;
        std::uint32_t crc = crc32(0, nullptr, 0);
        bool whole = true;
        for (std::size_t i = 0; i < pieces.size() && whole; ++i) {
            const Piece& piece = pieces[i];
            whole =
                piece.good && piece.out == total && (i + 1 == pieces.size() || piece.made == block);
            total += piece.made;
            crc = uInt(crc32_combine(crc, piece.crc, z_off_t(piece.made)));
        }
        if (whole && total == entry.size && crc == entry.crc) {
            held = total;
            for (const Piece& piece : pieces)
                held = std::min(held, piece.differs_at);
            return true;
        }
    }
    return false;
}
