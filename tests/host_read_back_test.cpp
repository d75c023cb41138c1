// The read-back of a large zip entry piece by piece, on every core: it
// holds the log only when every piece inflates alone to the log's bytes and
// the whole matches the entry's size and CRC; a damaged archive, another
// log or a zip made otherwise is never taken for one that holds it.
#include <zlib.h>

#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "host/backend.h"
#include "host/read_back/zip_pieces.h"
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
         true}, // one stream goes by the local header's CRC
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
