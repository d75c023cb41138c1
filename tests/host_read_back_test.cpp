// The read-back of a large zip entry piece by piece, on every core: it
// holds the log only when every piece inflates alone to the log's bytes and
// the whole matches the entry's size and CRC; a damaged archive, another
// log or a zip made otherwise is never taken for one that holds it.
#include <zlib.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deflate_samples.h"
#include "host/backend.h"
#include "host/read_back/zip_pieces.h"
#include "pkzip/parallel_deflate.h"
#include "pkzip/pkzip.h"
#include "tests/host_test_util.h"

namespace {

// A log of 12 MB whose deflated size is well over what is read in pieces.
std::string large_log() {
    std::mt19937 random(1993);
    std::string log;
    const char hex[] = "0123456789ABCDEF";
    for (int line = 0; log.size() < 12'000'000; ++line) {
        log += "call " + std::to_string(line) + " on node " + std::to_string(random() % 64) + ": ";
        for (int i = 0; i < 40; ++i)
            log += hex[random() % 16];
        log += "\r\n";
    }
    return log;
}

// The built-in PKZIP's archive of act.log, made in a child as a run would.
void archive_log() {
    ChildRun run = run_in_child([] {
        return std::to_string(stand_in_pkzip({"PKZIP", "011593", "act.log"}));
    });
    ASSERT_EQ(run.status, 0) << run.out;
}

RunLog held_log(std::uint64_t mark) {
    RunLog log;
    log.path = "act.log";
    EXPECT_EQ(open_for_reading(log.path, log.held), 0);
    log.mark = mark;
    return log;
}

bool holds_in_pieces(const RunLog& log) {
    FileHandle zip = no_file;
    FileState state;
    EXPECT_EQ(open_for_reading("011593.zip", zip), 0);
    EXPECT_EQ(state_of(zip, state), 0);
    std::uint64_t held = 0;
    bool holds = zip_holds_log_in_pieces(zip, state.size, log, held);
    close_file(zip);
    return holds;
}

// The byte at `at` of a file, changed.
void flip(const std::string& path, std::uint64_t at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(std::streamoff(at));
    char c = 0;
    file.get(c);
    file.seekp(std::streamoff(at));
    file.put(char(c ^ 0x20));
}

// Where the central directory's CRC of the first entry is.
std::uint64_t central_crc_at(const std::string& zip) {
    std::size_t at = zip.rfind(std::string("PK\x01\x02", 4));
    return at + 16;
}

TEST(ReadBackInPieces, HoldsTheLogWhole) {
    TempDir dir;
    std::string log = large_log();
    write_file("act.log", log);
    archive_log();
    ASSERT_GT(read_file("011593.zip").size(), std::size_t(4) << 20) << "not large enough a test";
    // The whole log, and a log whose note ended earlier (later lines follow).
    for (std::uint64_t mark : {std::uint64_t(log.size()), std::uint64_t(log.size() / 3)}) {
        RunLog held = held_log(mark);
        EXPECT_TRUE(holds_in_pieces(held)) << mark;
        EXPECT_TRUE(archive_holds_log("011593", {}, held, "ACT.LOG").ok) << mark;
        close_file(held.held);
    }
}

TEST(ReadBackInPieces, NeverTakesAnotherOrADamagedArchiveForTheLog) {
    struct Case {
        const char* what;
        void (*spoil)(const std::string& log, const std::string& zip);
        bool held_otherwise; ///< what the reading in one stream says
    } cases[] = {
        {"a log byte changed in its middle",
         [](const std::string& log, const std::string&) { flip("act.log", log.size() / 2); },
         false},
        {"the log's last byte changed",
         [](const std::string& log, const std::string&) { flip("act.log", log.size() - 1); },
         false},
        {"a deflated byte changed in the middle",
         [](const std::string&, const std::string& zip) { flip("011593.zip", zip.size() / 2); },
         false},
        {"the directory's CRC changed",
         [](const std::string&, const std::string& zip) {
             flip("011593.zip", central_crc_at(zip));
         },
         false}, // the local header's CRC disagrees: no reader may go by either
        {"the log grew past the entry",
         [](const std::string&, const std::string&) {
             std::ofstream("act.log", std::ios::app | std::ios::binary) << "one more line\r\n";
         },
         false},
    };
    std::string log = large_log();
    for (const Case& c : cases) {
        TempDir dir;
        write_file("act.log", log);
        archive_log();
        c.spoil(log, read_file("011593.zip"));
        RunLog held = held_log(read_file("act.log").size());
        EXPECT_FALSE(holds_in_pieces(held)) << c.what;
        EXPECT_EQ(archive_holds_log("011593", {}, held, "ACT.LOG").ok, c.held_otherwise) << c.what;
        close_file(held.held);
    }
}

// A zip of one deflated entry, ACT.LOG, said to hold `data`.
std::string zip_of(const std::string& stream, const std::string& data) {
    auto le = [](std::string& to, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to += char(value >> (8 * i));
    };
    std::uint32_t crc =
        std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    auto header = [&](std::string& to, bool central) {
        le(to, central ? 0x02014b50 : 0x04034b50, 4);
        if (central)
            le(to, 20, 2);
        for (int field : {20, 0, 8, 0, 0})
            le(to, std::uint64_t(field), 2);
        le(to, crc, 4);
        le(to, stream.size(), 4);
        le(to, data.size(), 4);
        le(to, 7, 2);
        le(to, 0, 2);
        if (central)
            for (int bytes : {2, 2, 2, 4, 4})
                le(to, 0, bytes);
        to += "ACT.LOG";
    };
    std::string zip, directory;
    header(zip, false);
    zip += stream;
    header(directory, true);
    std::size_t at = zip.size();
    zip += directory;
    for (std::uint64_t field : {0x06054b50ull, 0ull, 0ull, 1ull, 1ull})
        le(zip, field, field > 1 ? 4 : 2);
    le(zip, directory.size(), 4);
    le(zip, at, 4);
    le(zip, 0, 2);
    return zip;
}

// The built-in PKZIP's stream of `data` in blocks of `block` bytes.
std::string deflated_in_blocks(const std::string& data, std::size_t block, int level = 6) {
    std::size_t at = 0;
    DeflateStream* stream = deflate_start(
        [&](unsigned char* to, std::size_t len) {
            std::size_t n = std::min(len, data.size() - at);
            data.copy(reinterpret_cast<char*>(to), n, at);
            at += n;
            return std::int64_t(n);
        },
        level, 4, block);
    std::string out(1 << 20, '\0');
    std::string whole;
    for (std::int64_t n;
         (n = deflate_read(*stream, reinterpret_cast<unsigned char*>(out.data()), out.size())) > 0;)
        whole.append(out, 0, std::size_t(n));
    deflate_stop(stream);
    return whole;
}

// Blocks that deflate well, each one piece, between blocks of noise, each
// made in quarters: pieces of two lengths, placed by a walk over each, the
// log held to its end past the mark too, and only up to a byte that differs.
TEST(ReadBackInPieces, BlocksMadeWholeAndInQuarters) {
    TempDir dir;
    constexpr std::size_t block = std::size_t(512) << 10;
    std::string log;
    for (unsigned i = 0; i < 8; ++i)
        log += board_log(block, i) + noise(block, i);
    log += board_log(block / 3, 9);
    write_file("act.log", log);
    std::string stream = deflated_in_blocks(log, block);
    ASSERT_EQ(inflate_all(stream), log);
    write_file("011593.zip", zip_of(stream, log));
    RunLog held = held_log(log.size() / 2);
    EXPECT_TRUE(holds_in_pieces(held));
    EXPECT_TRUE(archive_holds_log("011593", {}, held, "ACT.LOG").ok);
    EXPECT_EQ(held.archived_to, log.size());
    close_file(held.held);
    std::string other = log;
    other[log.size() - block] ^= 1;
    write_file("act.log", other);
    held = held_log(log.size() / 2);
    EXPECT_TRUE(archive_holds_log("011593", {}, held, "ACT.LOG").ok);
    // Held to the difference at most (it is told a compare's chunk at a time).
    EXPECT_LE(held.archived_to, log.size() - block);
    EXPECT_GT(held.archived_to, log.size() - block - (std::size_t(64) << 10));
    close_file(held.held);
}

// A small log's entry is one stream with no mark, whoever made it: read
// whole at once, in the run, and only where it is the log.
TEST(ReadBackInPieces, ASmallEntryIsOnePiece) {
    TempDir dir;
    std::string log = board_log(300'000);
    write_file("act.log", log);
    for (int level : {1, 9}) {
        std::string stream = deflated_in_blocks(log, std::size_t(1) << 20, level);
        write_file("011593.zip", zip_of(stream, log));
        RunLog held = held_log(log.size());
        EXPECT_TRUE(holds_in_pieces(held)) << level;
        close_file(held.held);
        // Another log of the same size: not the log.
        write_file("011593.zip",
                   zip_of(deflated_in_blocks(board_log(300'000, 8), std::size_t(1) << 20, level),
                          board_log(300'000, 8)));
        held = held_log(log.size());
        EXPECT_FALSE(holds_in_pieces(held)) << level;
        close_file(held.held);
    }
}

// The built-in PKZIP's blocks may be of any size up to 2 MiB, some of them
// made in quarters (the noise in this log): read in pieces; larger ones
// are no stream of its, read in one.
TEST(ReadBackInPieces, BlocksOfEverySizeTheBuiltInPkzipMakes) {
    TempDir dir;
    std::string log = board_log(40'000'000);
    write_file("act.log", log);
    for (std::size_t block : {std::size_t(512) << 10, std::size_t(1) << 20, std::size_t(2) << 20,
                              std::size_t(4) << 20}) {
        std::string stream = deflated_in_blocks(log, block);
        ASSERT_EQ(inflate_all(stream), log) << block;
        write_file("011593.zip", zip_of(stream, log));
        RunLog held = held_log(log.size());
        EXPECT_EQ(holds_in_pieces(held), block <= (std::size_t(2) << 20)) << block;
        EXPECT_TRUE(archive_holds_log("011593", {}, held, "ACT.LOG").ok) << block;
        close_file(held.held);
        // Past the mark too, the entry is the log to its end.
        RunLog half = held_log(log.size() / 2);
        EXPECT_TRUE(archive_holds_log("011593", {}, half, "ACT.LOG").ok) << block;
        EXPECT_EQ(half.archived_to, log.size()) << block;
        close_file(half.held);
    }
}

// Stored blocks of `data`, the last one final when `final`.
std::string stored(const std::string& data, bool final) {
    std::string out;
    for (std::size_t at = 0; at < data.size();) {
        std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        bool last = final && at + n == data.size();
        out += char(last ? 1 : 0);
        out += char(n & 0xff);
        out += char(n >> 8);
        out += char(~n & 0xff);
        out += char((~n >> 8) & 0xff);
        out.append(data, at, n);
        at += n;
    }
    return out;
}

// A piece whose last block does not end at its mark: alone, followed by a
// final empty block, it would read as the log's bytes, but inside the
// stream its block runs on into the next piece. Never taken for the log;
// a stream of the same shape with that piece ending on its mark is.
TEST(ReadBackInPieces, APieceWhoseBlockRunsPastItsMarkIsNoPiece) {
    TempDir dir;
    const std::size_t block = std::size_t(1) << 20;
    const std::string tail("\x00\x00\xff\xff\x01\x00\x00\xff\xff", 9);
    const std::string mark("\x00\x00\x00\xff\xff", 5); // an empty stored block
    for (bool honest : {true, false}) {
        // The honest stream's log without those bytes, which its stored
        // blocks would hold as marks that only look like them.
        std::string log = large_log().substr(0, 5 * block);
        if (!honest)
            log.replace(2 * block - tail.size(), tail.size(), tail);
        std::string stream;
        for (std::size_t at = 0; at < log.size(); at += block) {
            if (at + block == log.size())
                stream += stored(log.substr(at), true);
            else if (at == block && !honest)
                // The block's last nine bytes in a final stored block
                // whose first four are its mark.
                stream += stored(log.substr(at, block - tail.size()), false) +
                          std::string("\x01\x09\x00\xf6\xff", 5) + tail.substr(0, 4);
            else
                stream += stored(log.substr(at, block), false) + mark;
        }
        write_file("act.log", log);
        write_file("011593.zip", zip_of(stream, log));
        RunLog held = held_log(log.size());
        EXPECT_EQ(holds_in_pieces(held), honest);
        EXPECT_EQ(archive_holds_log("011593", {}, held, "ACT.LOG").ok, honest);
        close_file(held.held);
    }
}

// What one of a zip's records says of an entry: its central directory,
// its local header and its data descriptor each say it.
struct Said {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
};

struct MadeEntry {
    Said central, local, descriptor;
    std::string stream; ///< its deflated data
};

// How a zip made for a test writes each entry: sizes in the local header,
// or (flag bit 3) zeros there and a data descriptor after the data, with
// or without its signature; with zip64's extra fields or without.
enum class Shape { plain, descriptor, unsigned_descriptor, zip64, zip64_descriptor };

void le(std::string& to, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        to += char(value >> (8 * i));
}

// The zip of the entries, its offsets counted from after `before`.
std::string zip_made(const std::vector<MadeEntry>& entries, Shape shape,
                     const std::string& before = {}) {
    bool later = shape == Shape::descriptor || shape == Shape::unsigned_descriptor ||
                 shape == Shape::zip64_descriptor;
    bool wide = shape == Shape::zip64 || shape == Shape::zip64_descriptor;
    std::uint64_t escaped = 0xffffffff;
    std::string zip = before, directory;
    for (const MadeEntry& e : entries) {
        std::uint64_t header = zip.size() - before.size();
        const Said& l = e.local;
        std::string extra;
        if (wide) {
            for (std::uint64_t field : {std::uint64_t(1), std::uint64_t(16)})
                le(extra, field, 2);
            le(extra, later ? 0 : l.size, 8);
            le(extra, later ? 0 : l.packed, 8);
        }
        for (std::uint64_t field : {0x04034b50ull, wide ? 45ull : 20ull, later ? 8ull : 0ull, 8ull})
            le(zip, field, field > 0xffff ? 4 : 2);
        le(zip, 0, 4); // time and date
        le(zip, later ? 0 : l.crc, 4);
        le(zip, wide ? escaped : later ? 0 : l.packed, 4);
        le(zip, wide ? escaped : later ? 0 : l.size, 4);
        le(zip, l.name.size(), 2);
        le(zip, extra.size(), 2);
        zip += l.name + extra + e.stream;
        if (later) {
            const Said& d = e.descriptor;
            if (shape != Shape::unsigned_descriptor)
                le(zip, 0x08074b50, 4);
            le(zip, d.crc, 4);
            le(zip, d.packed, wide ? 8 : 4);
            le(zip, d.size, wide ? 8 : 4);
        }
        const Said& c = e.central;
        std::string central_extra;
        if (wide) {
            le(central_extra, 1, 2);
            le(central_extra, 24, 2);
            for (std::uint64_t field : {c.size, c.packed, header})
                le(central_extra, field, 8);
        }
        le(directory, 0x02014b50, 4);
        for (std::uint64_t field :
             {wide ? 45ull : 20ull, wide ? 45ull : 20ull, later ? 8ull : 0ull, 8ull})
            le(directory, field, 2);
        le(directory, 0, 4);
        le(directory, c.crc, 4);
        le(directory, wide ? escaped : c.packed, 4);
        le(directory, wide ? escaped : c.size, 4);
        le(directory, c.name.size(), 2);
        le(directory, central_extra.size(), 2);
        for (int bytes : {2, 2, 2, 4})
            le(directory, 0, bytes);
        le(directory, wide ? escaped : header, 4);
        directory += c.name + central_extra;
    }
    std::uint64_t at = zip.size() - before.size();
    zip += directory;
    le(zip, 0x06054b50, 4);
    std::uint64_t count = entries.size();
    for (std::uint64_t field : {std::uint64_t(0), std::uint64_t(0), count, count})
        le(zip, field, 2);
    le(zip, directory.size(), 4);
    le(zip, at, 4);
    le(zip, 0, 2);
    return zip;
}

// An entry `name` holding `data`, every record saying so.
MadeEntry entry_of(const std::string& name, const std::string& data) {
    MadeEntry entry;
    entry.stream = deflated_in_blocks(data, std::size_t(1) << 20);
    Said said{
        name,
        std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))),
        entry.stream.size(), data.size()};
    entry.central = entry.local = entry.descriptor = said;
    return entry;
}

// The read-back's answer for the zip as the day's archive of act.log.
Outcome read_back_of(const std::string& zip) {
    write_file("011593.zip", zip);
    RunLog held = held_log(read_file("act.log").size());
    Outcome holds = archive_holds_log("011593", {}, held, "ACT.LOG");
    close_file(held.held);
    return holds;
}

// A zip whose records disagree on an entry, or that holds two entries
// named as the log, is no proof of what it holds: what one reader
// extracts is not what another does. Every entry is checked, in every way
// an honest zip writes it; the same zips with records that agree hold it.
TEST(ReadBackOfRecords, AZipWhoseRecordsDisagreeIsNoProof) {
    TempDir dir;
    std::string log = board_log(200'000);
    write_file("act.log", log);
    using Entries = std::vector<MadeEntry>;
    struct Case {
        const char* what;
        void (*change)(Entries& entries);
        const char* why; ///< after "cannot read 011593.zip: "; null: it holds the log
    } cases[] = {
        {"records that agree", [](Entries&) {}, nullptr},
        {"another name in the local header", [](Entries& e) { e[0].local.name = "OLD.LOG"; },
         "the local header of entry 1 gives another name"},
        {"a longer name in the local header", [](Entries& e) { e[0].local.name = "ACT.LOG.OLD"; },
         "the local header of entry 1 gives another name"},
        {"another size in the central directory", [](Entries& e) { e[0].central.size += 1; },
         "the local header of entry 1 gives another size"},
        {"another size in the local header", [](Entries& e) { e[0].local.size -= 1; },
         "the local header of entry 1 gives another size"},
        {"another packed size in the local header", [](Entries& e) { e[0].local.packed += 1; },
         "the local header of entry 1 gives another packed size"},
        {"another CRC in the central directory", [](Entries& e) { e[0].central.crc ^= 1; },
         "the local header of entry 1 gives another CRC"},
        {"another CRC in the local header", [](Entries& e) { e[0].local.crc ^= 1; },
         "the local header of entry 1 gives another CRC"},
        {"the second entry's local header names another file",
         [](Entries& e) { e[1].local.name = "OLD.TXT"; },
         "the local header of entry 2 gives another name"},
        {"the second entry named as the log too",
         [](Entries& e) { e[1].central.name = e[1].local.name = "logs/act.log"; },
         "two entries named ACT.LOG"},
    };
    for (Shape shape : {Shape::plain, Shape::descriptor, Shape::unsigned_descriptor, Shape::zip64,
                        Shape::zip64_descriptor}) {
        bool later = shape != Shape::plain && shape != Shape::zip64;
        for (const Case& c : cases) {
            Entries entries = {entry_of("ACT.LOG", log), entry_of("OTHER.TXT", "other\r\n")};
            c.change(entries);
            // Behind a data descriptor the local header holds no sizes or CRC:
            // where it gave others, the descriptor gives them.
            if (later)
                for (MadeEntry& e : entries)
                    e.descriptor = {e.local.name, e.local.crc, e.local.packed, e.local.size};
            std::string why = c.why ? c.why : "";
            if (later && why.rfind("the local header of entry 1 gives another ", 0) == 0 &&
                why.find("name") == std::string::npos)
                why = "the data descriptor of entry 1 disagrees with the central directory";
            Outcome holds = read_back_of(zip_made(entries, shape));
            EXPECT_EQ(holds.ok, c.why == nullptr) << c.what << ", shape " << int(shape);
            if (c.why) {
                EXPECT_EQ(holds.why, "cannot read 011593.zip: " + why)
                    << c.what << ", shape " << int(shape);
            }
        }
    }
}

// Where the central directory is not where its end record says (bytes
// put before the zip, or a record that counts other entries), a reader
// that looks past it reads records no one checked: no proof either.
TEST(ReadBackOfRecords, AZipOutOfPlaceIsNoProof) {
    TempDir dir;
    std::string log = board_log(200'000);
    write_file("act.log", log);
    std::vector<MadeEntry> entries = {entry_of("ACT.LOG", log)};
    EXPECT_TRUE(read_back_of(zip_made(entries, Shape::plain)).ok);
    EXPECT_EQ(read_back_of(zip_made(entries, Shape::plain, std::string(100, 'x'))).why,
              "cannot read 011593.zip: its central directory is not where its end record says");
    // The end record counting one entry of two.
    std::string zip =
        zip_made({entry_of("ACT.LOG", log), entry_of("OTHER.TXT", "x")}, Shape::plain);
    std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    zip[end + 8] = zip[end + 10] = 1;
    EXPECT_EQ(read_back_of(zip).why,
              "cannot read 011593.zip: its central directory disagrees with its end record");
}

// Through the archive library: a tar (compressed or not) with two entries
// named as the log, the log first or last, is no proof; one of the log and
// another file is.
TEST(ReadBackOfRecords, ATarWithTwoEntriesNamedAsTheLogIsNoProof) {
    if (std::system("command -v tar >/dev/null") != 0)
        GTEST_SKIP() << "no tar";
    TempDir dir;
    write_file("act.log", board_log(100'000));
    ASSERT_EQ(std::system("mkdir old && printf 'an older log\\r\\n' >old/act.log && "
                          "printf 'other\\r\\n' >old/other.txt"),
              0);
    struct Case {
        const char* what;
        const char* tar; ///< the command that makes 011593.tar or 011593.tgz
        const char* why; ///< null: it holds the log
    } cases[] = {
        {"the log and another file", "tar -cf 011593.tar act.log -C old other.txt", nullptr},
        {"the log, then another named as it", "tar -cf 011593.tar act.log -C old act.log",
         "cannot read 011593.tar: two entries named ACT.LOG"},
        {"another named as the log, then the log",
         "tar -cf 011593.tar -C old act.log -C .. act.log",
         "cannot read 011593.tar: two entries named ACT.LOG"},
        {"the log twice, compressed", "tar -czf 011593.tgz act.log ./act.log",
         "cannot read 011593.tgz: two entries named ACT.LOG"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("rm -f 011593.*"), 0);
        ASSERT_EQ(std::system(c.tar), 0) << c.what;
        RunLog held = held_log(read_file("act.log").size());
        Outcome holds = archive_holds_log("011593", {}, held, "ACT.LOG");
        close_file(held.held);
        EXPECT_EQ(holds.ok, c.why == nullptr) << c.what;
        if (c.why) {
            EXPECT_EQ(holds.why, c.why) << c.what;
        }
    }
}

// Info-ZIP's zip deflates in one stream: left to the reading in one stream,
// which finds the log.
TEST(ReadBackInPieces, AZipMadeInOneStreamIsReadInOne) {
    if (std::system("command -v zip >/dev/null") != 0)
        GTEST_SKIP() << "no zip";
    TempDir dir;
    write_file("act.log", large_log());
    ASSERT_EQ(std::system("zip -q 011593.zip act.log"), 0);
    RunLog held = held_log(read_file("act.log").size());
    EXPECT_FALSE(holds_in_pieces(held));
    EXPECT_TRUE(archive_holds_log("011593", {}, held, "act.log").ok);
    close_file(held.held);
}

} // namespace
