// The read-back of a zip entry on every core, in the run. The built-in PKZIP
// deflates the log in blocks that each end with an empty stored block
// (00 00 FF FF) and refer to nothing before them, so the entry's stream
// can be cut at those marks and each piece inflated on its own. A piece
// that is whole blocks, none final, to its very end (the last piece: to
// the stream's end) reads the same inside the whole stream: the pieces
// together are the entry. The marks are looked for in ranges, one reader
// each; each piece is inflated whole by libdeflate, its blocks walked to
// prove where they end. An entry with no mark, no larger than a block,
// is one piece, whoever made it. Anything else (another archiver's zip, a mark that
// only looks like one, a piece larger than the built-in PKZIP makes) is
// left to the reading in one stream.
#include "host/read_back/zip_pieces.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "host/backend.h"
#include "host/read_back/zip_directory.h"
#include "pkzip/deflate_join.h"
#include "pkzip/pkzip_host.h"

namespace {

constexpr std::size_t scan_chunk = std::size_t(256) << 10;
constexpr unsigned most_readers = 16;
// A day's archive has a few entries: a central directory larger than this,
// or with more entries, is no archive the piece reader takes.
constexpr std::uint64_t most_directory = std::uint64_t(1) << 20;
constexpr std::size_t most_entries = 4096;
// The built-in PKZIP's blocks of data are 64 KiB to 2 MiB: marks closer
// than 64 KiB of data apart, or a piece that inflates to more than 2 MiB,
// are no stream of its.
constexpr std::uint64_t least_between_marks = std::uint64_t(64) << 10;
constexpr std::size_t most_block = std::size_t(2) << 20;
// All readers' buffers together (a piece whole, what it inflates to, and
// the log's bytes beside it), well in the memory the run keeps to: fewer
// readers for larger blocks.
constexpr std::size_t memory_budget = std::size_t(12) << 20;
constexpr std::size_t compare_chunk = std::size_t(64) << 10;
// A final empty stored block: after a piece that ends on a block boundary,
// it makes a stream libdeflate inflates whole.
constexpr unsigned char stream_end[5] = {0x01, 0x00, 0x00, 0xff, 0xff};

std::vector<ZipEntry> read_directory(FileHandle file, std::uint64_t size) {
    ZipDirectory directory;
    if (!find_zip_directory(file, size, directory) || directory.length > most_directory)
        return {};
    std::vector<unsigned char> dir(directory.length);
    if (!read_all(file, directory.at, dir.data(), dir.size()))
        return {};
    std::vector<ZipEntry> entries;
    ZipEntry entry;
    for (std::size_t i = 0, length = 0;
         i < dir.size() && (length = read_central_entry(&dir[i], dir.size() - i, entry)) > 0;
         i += length) {
        if (entries.size() == most_entries)
            return {};
        entries.push_back(entry);
    }
    return entries;
}

// Where the entry's deflate stream begins, from its local header.
bool data_start(FileHandle file, const ZipEntry& entry, std::uint64_t& at) {
    unsigned char local[30];
    if (!read_all(file, entry.header, local, 30) || le32(local) != local_signature ||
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

// `work(thread, i)` for every i below `count`, on up to `threads` threads
// (this one is thread 0), each taking the next i.
void on_threads(unsigned threads, std::size_t count,
                const std::function<void(unsigned, std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    auto take = [&](unsigned thread) {
        for (std::size_t i; (i = next++) < count;)
            work(thread, i);
    };
    std::vector<std::thread> started;
    try {
        for (unsigned t = 1; t < threads && t < count; ++t)
            started.emplace_back(take, t);
    } catch (const std::system_error&) {
        // Fewer threads than asked do the same work: this one at least.
    }
    take(0);
    for (std::thread& thread : started)
        thread.join();
}

// The ends of the empty stored blocks in [from, to): where pieces may
// start; none when there are more than `most` (no stream of the built-in
// PKZIP's) or the file cannot be read. Each range is read by one reader,
// a mark that begins in it found whole.
std::vector<std::uint64_t> find_marks(FileHandle file, std::uint64_t from, std::uint64_t to,
                                      std::size_t most, unsigned readers) {
    static const unsigned char mark[4] = {0x00, 0x00, 0xff, 0xff};
    std::uint64_t range = std::max<std::uint64_t>((to - from) / (4 * readers) + 1, scan_chunk);
    std::size_t ranges = std::size_t((to - from + range - 1) / range);
    std::vector<std::vector<std::uint64_t>> found(ranges);
    std::atomic<std::size_t> count{0};
    std::atomic<bool> failed{false};
    on_threads(readers, ranges, [&](unsigned, std::size_t r) {
        std::vector<unsigned char> buffer(scan_chunk + 3);
        std::uint64_t end = std::min(to, from + (r + 1) * range);
        for (std::uint64_t at = from + r * range; at < end && !failed; at += scan_chunk) {
            std::size_t want = std::size_t(std::min<std::uint64_t>(scan_chunk + 3, to - at));
            std::size_t starts = std::size_t(std::min<std::uint64_t>(scan_chunk, end - at));
            if (!read_all(file, at, buffer.data(), want)) {
                failed = true;
                return;
            }
            const unsigned char* start = buffer.data();
            for (const unsigned char* p = start; (p = static_cast<const unsigned char*>(std::memchr(
                                                      p, 0, starts - std::size_t(p - start))));
                 ++p) {
                std::uint64_t after = at + std::uint64_t(p - start) + 4;
                if (after >= to || std::size_t(p - start) + 4 > want ||
                    std::memcmp(p, mark, 4) != 0)
                    continue;
                if (++count > most) {
                    failed = true;
                    return;
                }
                found[r].push_back(after);
            }
        }
    });
    std::vector<std::uint64_t> marks;
    if (failed)
        return marks;
    for (const std::vector<std::uint64_t>& in_range : found)
        marks.insert(marks.end(), in_range.begin(), in_range.end());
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

// A buffer that is not filled when made: each is written before it is
// read. None where the memory cannot be had: the piece is not read.
struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    unsigned char* data() const { return bytes.get(); }
    void make(std::size_t count) {
        bytes.reset(new (std::nothrow) unsigned char[count]);
        size = bytes ? count : 0;
    }
};

// One reader's buffers, used again for each piece it reads; made by its
// own thread, so that the readers make theirs at once.
struct Reader {
    libdeflate_decompressor* inflater = nullptr;
    Buffer in, out, theirs;
};

// Inflates one piece alone and compares what the log holds at its place.
// Good only when it is whole blocks, none final, to its last byte (the
// last piece: a stream to its last byte), and every byte it gives below
// the note's end is the log's; past it, where it first is not (the lines
// the board wrote while the archiver read are the log's too).
void read_piece(FileHandle file, const RunLog& log, Reader& reader, Piece& piece, bool last) {
    // What an earlier placement found of it counts for nothing now.
    piece.good = false;
    piece.made = 0;
    piece.differs_at = ~std::uint64_t(0);
    std::size_t packed = std::size_t(piece.to - piece.from);
    std::size_t whole = last ? packed : packed + sizeof stream_end;
    if (!reader.inflater || whole > reader.in.size || !reader.out.data() || !reader.theirs.data() ||
        !read_all(file, piece.from, reader.in.data(), packed))
        return;
    std::memcpy(reader.in.data() + packed, stream_end, whole - packed);
    std::size_t used = 0, made = 0;
    if (libdeflate_deflate_decompress_ex(reader.inflater, reader.in.data(), whole,
                                         reader.out.data(), reader.out.size, &used,
                                         &made) != LIBDEFLATE_SUCCESS ||
        used != whole || (!last && !whole_blocks(reader.in.data(), packed)))
        return;
    piece.made = made;
    piece.crc = libdeflate_crc32(0, reader.out.data(), made);
    for (std::size_t done = 0; done < made;) {
        std::size_t got = std::min(made - done, compare_chunk);
        std::uint64_t where = piece.out + done;
        const unsigned char* ours = reader.out.data() + done;
        std::size_t below = 0;
        if (where < log.mark) {
            below = std::size_t(std::min<std::uint64_t>(got, log.mark - where));
            if (!read_all(log.held, where, reader.theirs.data(), below) ||
                std::memcmp(reader.theirs.data(), ours, below) != 0)
                return;
        }
        if (below < got && piece.differs_at == ~std::uint64_t(0) &&
            (!read_all(log.held, where + below, reader.theirs.data(), got - below) ||
             std::memcmp(reader.theirs.data(), ours + below, got - below) != 0))
            piece.differs_at = where + below;
        done += got;
    }
    piece.good = true;
}

} // namespace

bool zip_holds_log_in_pieces(FileHandle file, std::uint64_t size, const RunLog& log,
                             std::uint64_t& held) {
    unsigned readers = std::clamp(usable_cores(), 1u, most_readers);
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
            entry.size > now.size || !data_start(file, entry, start) || start + entry.packed > size)
            continue;
        if (entry.size > budget)
            return false;
        budget -= entry.size;
        std::vector<std::uint64_t> marks =
            find_marks(file, start, start + entry.packed,
                       std::size_t(entry.size / least_between_marks + 16), readers);
        // No mark: one piece, the whole stream, where it is no larger
        // than a block.
        if (marks.empty() && entry.size > most_block)
            continue;
        std::vector<Piece> pieces;
        std::uint64_t from = start;
        for (std::uint64_t mark : marks) {
            pieces.push_back({from, mark});
            from = mark;
        }
        pieces.push_back({from, start + entry.packed});
        // A piece no larger than the built-in PKZIP makes of its largest block.
        std::size_t largest = 0;
        for (const Piece& piece : pieces)
            largest = std::max(largest, std::size_t(std::min<std::uint64_t>(piece.to - piece.from,
                                                                            ~std::size_t(0) >> 1)));
        if (largest > libdeflate_deflate_compress_bound(nullptr, most_block) + join_room)
            continue;
        // Each piece read at its place in the entry, from the lengths of
        // those before it (the last the rest of the entry): inflated and
        // compared on every reader at once. Whole when each is the length
        // it was placed by and the entry's size and CRC-32 are theirs.
        auto read_placed = [&](std::vector<std::uint64_t>& length) {
            std::uint64_t at = 0;
            for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
                pieces[i].out = at;
                at += length[i];
            }
            if (at > entry.size || entry.size - at > most_block)
                return false;
            pieces.back().out = at;
            length.back() = entry.size - at;
            std::size_t room = std::size_t(*std::max_element(length.begin(), length.end()));
            std::size_t one = largest + room + compare_chunk;
            // No more readers than pieces: a small log's two pieces need
            // two buffers, not every core's.
            std::vector<Reader> each(std::clamp<std::size_t>(
                memory_budget / one, 1, std::min<std::size_t>(readers, pieces.size())));
            for (Reader& reader : each)
                reader.inflater = libdeflate_alloc_decompressor();
            std::atomic<bool> misplaced{false};
            on_threads(unsigned(each.size()), pieces.size(), [&](unsigned r, std::size_t i) {
                if (misplaced)
                    return;
                Reader& reader = each[r];
                if (!reader.in.data()) {
                    reader.in.make(largest + sizeof stream_end);
                    reader.out.make(room);
                    reader.theirs.make(compare_chunk);
                }
                read_piece(file, log, reader, pieces[i], i + 1 == pieces.size());
                if (!pieces[i].good || pieces[i].made != length[i])
                    misplaced = true;
            });
            for (Reader& reader : each)
                libdeflate_free_decompressor(reader.inflater);
            if (misplaced)
                return false;
            std::uint32_t crc = crc32(0, nullptr, 0);
            for (const Piece& piece : pieces)
                crc = uInt(crc32_combine(crc, piece.crc, z_off_t(piece.made)));
            if (crc != entry.crc)
                return false;
            held = entry.size;
            for (const Piece& piece : pieces)
                held = std::min(held, piece.differs_at);
            return true;
        };
        // Mostly every piece but the last holds as much as the first: the
        // first's blocks walked, the others placed by it.
        std::vector<std::uint64_t> length(pieces.size(), 0);
        std::vector<unsigned char> in(largest);
        std::size_t first = std::size_t(pieces[0].to - pieces[0].from);
        if (pieces.size() > 1 && (!read_all(file, pieces[0].from, in.data(), first) ||
                                  !whole_blocks(in.data(), first, &length[0]) || length[0] == 0 ||
                                  length[0] > most_block))
            continue;
        std::fill(length.begin(), length.end() - 1, length[0]);
        if (read_placed(length))
            return true;
        // Pieces of other lengths (blocks made whole and in quarters): a
        // walk over each one's blocks, on every reader, places them.
        std::atomic<bool> broken{false};
        std::vector<std::vector<unsigned char>> walked(readers);
        on_threads(readers, pieces.size() - 1, [&](unsigned r, std::size_t i) {
            std::vector<unsigned char>& bytes = walked[r];
            std::size_t packed = std::size_t(pieces[i].to - pieces[i].from);
            bytes.resize(std::max(bytes.size(), packed));
            if (broken || !read_all(file, pieces[i].from, bytes.data(), packed) ||
                !whole_blocks(bytes.data(), packed, &length[i]) || length[i] == 0 ||
                length[i] > most_block)
                broken = true;
        });
        if (!broken && read_placed(length))
            return true;
    }
    return false;
}
