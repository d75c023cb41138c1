// The built-in PKZIP's backend on POSIX: Ctrl-C and the like are its own
// only while it writes the archive. The check of a zip that is there
// before anything is added to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkzip/existing_zip.h"
#include "pkzip/pkzip.h"
#include "pkzip/pkzip_host.h"
#include "tests/host_test_util.h"

namespace {

volatile std::sig_atomic_t reached = 0;

void own_handler(int) {
    reached = 1;
}

TEST(StopNoting, EndsWithTheWrite) {
    struct sigaction own = {};
    own.sa_handler = own_handler;
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGTERM, &own, &before), 0);

    note_stop_signals();
    struct sigaction during;
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, own_handler)
        << "SIGTERM is not noted while the archive is written";

    end_stop_noting();
    std::raise(SIGTERM);
    EXPECT_EQ(reached, 1) << "SIGTERM after the write did not reach the handler it had before";
    EXPECT_FALSE(stop_requested());
    sigaction(SIGTERM, &before, nullptr);
}

} // namespace

namespace {

// Zips as bytes, written field by field: stored entries, their central
// directory, and its end.
void put16(std::string& to, std::uint64_t value) {
    to += char(value & 0xff);
    to += char(value >> 8 & 0xff);
}
void put32(std::string& to, std::uint64_t value) {
    put16(to, value & 0xffff);
    put16(to, value >> 16 & 0xffff);
}
void put64(std::string& to, std::uint64_t value) {
    put32(to, value & 0xffffffff);
    put32(to, value >> 32);
}

std::string local_header(const std::string& name, std::uint64_t size) {
    std::string header;
    put32(header, 0x04034b50);
    for (std::uint64_t field : {10, 0, 0, 0, 0})
        put16(header, field);
    put32(header, 0); // CRC-32: not looked at
    put32(header, size);
    put32(header, size);
    put16(header, name.size());
    put16(header, 0);
    return header + name;
}

// One entry of the central directory; with `wide`, its sizes and place in
// a zip64 field.
std::string central_entry(const std::string& name, std::uint64_t size, std::uint64_t header,
                          bool wide = false, const std::string& comment = "") {
    std::string entry;
    put32(entry, 0x02014b50);
    for (std::uint64_t field : {20, 10, 0, 0, 0, 0})
        put16(entry, field);
    put32(entry, 0);
    put32(entry, wide ? 0xffffffff : size);
    put32(entry, wide ? 0xffffffff : size);
    put16(entry, name.size());
    put16(entry, wide ? 28 : 0);
    put16(entry, comment.size());
    for (std::uint64_t field : {0, 0})
        put16(entry, field);
    put32(entry, 0);
    put32(entry, wide ? 0xffffffff : header);
    entry += name;
    if (wide) {
        put16(entry, 1);
        put16(entry, 24);
        put64(entry, size);
        put64(entry, size);
        put64(entry, header);
    }
    return entry + comment;
}

std::string end_record(std::uint64_t count, std::uint64_t directory_size,
                       std::uint64_t directory_at, const std::string& comment = "") {
    std::string end;
    put32(end, 0x06054b50);
    for (std::uint64_t field : std::initializer_list<std::uint64_t>{0, 0, count, count})
        put16(end, field);
    put32(end, directory_size);
    put32(end, directory_at);
    put16(end, comment.size());
    return end + comment;
}

// zip64's end record at `at` and its locator, then the end record that
// leaves its fields to them; `claimed` the count of entries zip64's gives,
// `count` the end record's (all ones: see zip64's).
std::string zip64_end(std::uint64_t at, std::uint64_t directory_size, std::uint64_t directory_at,
                      std::uint64_t claimed, std::uint64_t count = 0xffff) {
    std::string end;
    put32(end, 0x06064b50);
    put64(end, 44);
    put16(end, 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, claimed);
    put64(end, claimed);
    put64(end, directory_size);
    put64(end, directory_at);
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, at);
    put32(end, 1);
    return end + end_record(count, 0xffffffff, 0xffffffff);
}

/// The entries of a zip: each a name and the size of its data.
struct Stored {
    std::string name;
    std::uint64_t size;
};

/// A zip of stored entries, each pointed at by its own entry of the
/// central directory.
std::string zip_of(const std::vector<Stored>& entries, const std::string& comment = "") {
    std::string data, directory;
    for (const Stored& entry : entries) {
        directory += central_entry(entry.name, entry.size, data.size());
        data += local_header(entry.name, entry.size) + std::string(entry.size, 'x');
    }
    return data + directory + end_record(entries.size(), directory.size(), data.size(), comment);
}

std::vector<Stored> numbered(std::size_t count) {
    std::vector<Stored> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({"E" + std::to_string(i) + ".LOG", 3});
    return entries;
}

// The first entry's bytes, once, and `count` entries of the central
// directory that all point at them.
std::string entries_over_one(std::size_t count) {
    std::string data = local_header("ONE.LOG", 1000) + std::string(1000, 'x');
    std::string directory;
    for (std::size_t i = 0; i < count; ++i)
        directory += central_entry("ONE.LOG", 1000, 0);
    return data + directory + end_record(count, directory.size(), data.size());
}

// Two entries, the second's local header and data inside the first's data.
std::string header_inside_data() {
    std::string inner = local_header("B.LOG", 20) + std::string(20, 'y');
    std::string data = local_header("A.LOG", 100) + std::string(20, 'x') + inner +
                       std::string(100 - 20 - inner.size(), 'x');
    std::string directory = central_entry("A.LOG", 100, 0) + central_entry("B.LOG", 20, 35 + 20);
    return data + directory + end_record(2, directory.size(), data.size());
}

// An entry whose data claims more than lies before the central directory.
std::string data_past_directory() {
    std::string data = local_header("A.LOG", 100) + std::string(100, 'x');
    std::string directory = central_entry("A.LOG", 500, 0);
    return data + directory + end_record(1, directory.size(), data.size());
}

// An entry claiming `size` bytes of data that are a hole (not written).
std::string sparse_entry(std::uint64_t size) {
    std::string data = local_header("BIG.LOG", size);
    std::string directory = central_entry("BIG.LOG", size, 0, true);
    std::uint64_t at = data.size() + size;
    return data + std::string(size, '\0') + directory +
           zip64_end(at + directory.size(), directory.size(), at, 1);
}

// A zip64 end whose count is `claimed` where the end record says 1.
std::string zip64_of(std::uint64_t claimed) {
    std::string data = local_header("A.LOG", 10) + std::string(10, 'x');
    std::string directory = central_entry("A.LOG", 10, 0, true);
    return data + directory +
           zip64_end(data.size() + directory.size(), directory.size(), data.size(), claimed, 1);
}

// A second end record, inside the comment of the last, pointing at a
// central directory of its own.
std::string two_ends() {
    std::string inner = end_record(0, 0, 0);
    return zip_of({{"A.LOG", 10}}, inner);
}

// A central directory over 1 MiB: long comments on a few entries.
std::string large_directory() {
    std::string data, directory;
    for (int i = 0; i < 17; ++i) {
        std::string name = "E" + std::to_string(i) + ".LOG";
        directory += central_entry(name, 3, data.size(), false, std::string(65000, 'c'));
        data += local_header(name, 3) + "xxx";
    }
    return data + directory + end_record(17, directory.size(), data.size());
}

// Its end says there are more entries than its central directory holds.
std::string count_past_directory() {
    std::string data = local_header("A.LOG", 3) + "xxx";
    std::string directory = central_entry("A.LOG", 3, 0);
    return data + directory + end_record(2, directory.size(), data.size());
}

// Its central directory claimed past its end record.
std::string directory_past_end() {
    std::string data = local_header("A.LOG", 3) + "xxx";
    std::string directory = central_entry("A.LOG", 3, 0);
    return data + directory + end_record(1, directory.size() + 4096, data.size());
}

} // namespace

// The check before libzip reads a zip that is there: the sound ones pass,
// each way of making libzip copy or hold more than the zip has is refused.
TEST(ExistingZip, LayoutsAsATable) {
    struct Case {
        std::string what;
        std::string bytes;
        std::string why;             ///< the start of the refusal; empty for a sound zip
        std::int64_t allocated = -1; ///< what the disk holds; -1: its size
    } cases[] = {
        {"an empty file", "", ""},
        {"two entries", zip_of({{"ACT.LOG", 40}, {"ACT~2.LOG", 7}}), ""},
        {"with a comment", zip_of({{"ACT.LOG", 40}}, "the board's"), ""},
        {"no entries", zip_of({}), ""},
        {"the most entries", zip_of(numbered(4096)), ""},
        {"zip64", zip64_of(1), ""},
        {"a stored entry all on the disk", sparse_entry(3 << 20), ""},
        {"garbage", std::string(300, 'g'), "no end of its central directory"},
        {"cut before its end record", zip_of({{"ACT.LOG", 40}}).substr(0, 60),
         "no end of its central directory"},
        {"two end records", two_ends(), "two ends of its central directory"},
        {"one entry too many", zip_of(numbered(4097)), "more than 4096 entries"},
        {"a central directory over 1 MiB", large_directory(), "a central directory over 1 MiB"},
        {"2000 entries over one entry's bytes", entries_over_one(2000),
         "two entries over the same bytes"},
        {"the same entry twice", entries_over_one(2), "two entries over the same bytes"},
        {"a local header inside another's data", header_inside_data(),
         "two entries over the same bytes"},
        {"data past the central directory", data_past_directory(),
         "an entry's data runs past its central directory"},
        {"a sparse stored entry", sparse_entry(3 << 20), "its entries hold 3145728 bytes", 8192},
        {"zip64 disagreeing with its end", zip64_of(2),
         "its zip64 end record disagrees with its end"},
        {"more entries than its directory holds", count_past_directory(),
         "a damaged central directory"},
        {"a directory past its end record", directory_past_end(),
         "its central directory is not where its end says"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_file("zip", c.bytes);
        FileHandle file = no_file;
        ASSERT_EQ(open_for_reading("zip", file), 0) << c.what;
        std::uint64_t allocated = c.allocated < 0 ? c.bytes.size() : std::uint64_t(c.allocated);
        ZipLayout layout = check_zip_layout(file, c.bytes.size(), allocated);
        close_file(file);
        if (c.why.empty()) {
            EXPECT_TRUE(layout.ok) << c.what << ": " << layout.why;
            // What libzip is given of the central directory and the end is
            // what the file held there.
            EXPECT_EQ(layout.tail, c.bytes.substr(std::size_t(layout.tail_at))) << c.what;
            EXPECT_EQ(layout.size, c.bytes.size()) << c.what;
        } else {
            EXPECT_FALSE(layout.ok) << c.what;
            EXPECT_EQ(layout.why.substr(0, c.why.size()), c.why) << c.what << ": " << layout.why;
        }
    }
}

// A real sparse file: what its disk holds is told by the backend, and the
// entries that claim its holes are refused.
TEST(ExistingZip, ASparseFileIsRefusedByWhatItsDiskHolds) {
    TempDir dir;
    std::uint64_t size = std::uint64_t(3) << 30;
    std::string head = local_header("BIG.LOG", size);
    std::string directory = central_entry("BIG.LOG", size, 0, true);
    std::uint64_t at = head.size() + size;
    std::string tail = directory + zip64_end(at + directory.size(), directory.size(), at, 1);
    int fd = open("zip", O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), off_t(at)), ssize_t(tail.size()));
    close(fd);
    ExistingZip zip = open_existing_zip("zip");
    EXPECT_FALSE(zip.ok);
    EXPECT_EQ(zip.why.substr(0, 41), "cannot add to zip: its entries hold 32212") << zip.why;
    EXPECT_EQ(zip.file, no_file);
}

// The zips archivers make pass: the built-in PKZIP's (one entry, then a
// second added), and Info-ZIP zip's, where it is installed.
TEST(ExistingZip, ArchiversZipsPass) {
    TempDir dir;
    write_file("act.log", std::string(200000, 'a') + "\r\n");
    for (int run = 0; run < 2; ++run) {
        ChildRun made = run_in_child([] {
            return std::to_string(stand_in_pkzip({"PKZIP", "011593", "act.log"}));
        });
        ASSERT_EQ(made.out.back(), '0') << made.out;
    }
    std::vector<std::string> zips = {"011593.zip"};
    if (std::system("zip -q -D info.zip act.log >/dev/null 2>&1 && "
                    "printf 'more\\r\\n' | zip -q -D info.zip - >/dev/null 2>&1") == 0)
        zips.push_back("info.zip");
    for (const std::string& name : zips) {
        ExistingZip zip = open_existing_zip(name);
        EXPECT_TRUE(zip.ok) << name << ": " << zip.why;
        EXPECT_NE(zip.file, no_file) << name;
        if (zip.file != no_file)
            close_archive_file(zip.file);
    }
}

// Inside ZEV's run, PKZIP adds the run's log only to a zip owned as the
// log's own archive would be, should the zip have changed since ZEV chose
// its name; run on its own, it adds as any archiver does.
TEST(ExistingZip, InTheRunAZipOfAnotherOwnerIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    TempDir dir;
    write_file("act.log", "board 1\r\n");
    ASSERT_EQ(chmod("act.log", 0600), 0);
    auto pkzip = [](bool in_run) {
        return run_in_child([in_run] {
            umask(022);
            FileHandle held = no_file;
            if (in_run && open_for_reading("act.log", held) == 0)
                held_log_member = {"act.log", held};
            return std::to_string(stand_in_pkzip({"PKZIP", "011593", "act.log"}));
        });
    };
    struct Case {
        std::string what;
        unsigned uid, gid, mode;
        bool in_run;
        bool added;
    } cases[] = {
        {"the log's own", 0, 0, 0600, true, true},
        {"another owner's", 4242, 0, 0600, true, false},
        {"another group's", 0, 4242, 0600, true, false},
        {"open to more than the log", 0, 0, 0644, true, false},
        {"another owner's, PKZIP on its own", 4242, 0, 0600, false, true},
    };
    for (const Case& c : cases) {
        std::remove("011593.zip");
        ChildRun first = pkzip(false);
        ASSERT_EQ(first.out.back(), '0') << c.what << ": " << first.out;
        ASSERT_EQ(chown("011593.zip", c.uid, c.gid), 0) << c.what;
        ASSERT_EQ(chmod("011593.zip", c.mode), 0) << c.what;
        std::string before = read_file("011593.zip");
        ChildRun second = pkzip(c.in_run);
        if (c.added) {
            EXPECT_EQ(second.out.back(), '0') << c.what << ": " << second.out;
            EXPECT_NE(second.out.find("Adding: ACT~2.LOG"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(second.out.back(), '1') << c.what << ": " << second.out;
            EXPECT_NE(second.out.find("PKZIP: not added to 011593.zip"), std::string::npos)
                << c.what << ": " << second.out;
            EXPECT_EQ(read_file("011593.zip"), before) << c.what;
        }
    }
}
