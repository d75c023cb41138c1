// A zip that is already there, checked before libzip reads it: libzip
// believes its central directory, so that a few kilobytes can make it copy
// gigabytes (a sparse entry, many entries over the same bytes) or hold one
// record per entry in memory. Only what this small parser read and found
// sound is handed on, the central directory and end records as the bytes
// it checked.
#include "pkzip/existing_zip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/read_back/zip_directory.h"

namespace {

// A day's zip gets one entry a run: a run every minute of the day is 1440.
// Four thousand is far beyond any sysop's day and keeps libzip's records
// of them small.
constexpr std::uint64_t most_entries = 4096;
// Each of them a short name and its zip64 and time fields: well under 256
// bytes an entry.
constexpr std::uint64_t most_directory = std::uint64_t(1) << 20;
// The end record with the longest comment: where a reader looks for it.
constexpr std::uint64_t end_search = 65535 + 22;
// All that is read at once: the central directory, the zip64 records and
// the stretch searched for the end record.
constexpr std::uint64_t most_tail = most_directory + 2 * end_search;
// What the disk holds may be a little less than the data where a file
// system keeps a small file inside its own records (ext4's inline data).
constexpr std::uint64_t disk_slack = std::uint64_t(1) << 20;

ZipLayout unsound(std::string why) {
    return failure<ZipLayout>(std::move(why));
}

// Where an entry's local header and data lie.
struct Range {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

} // namespace

ZipLayout check_zip_layout(FileHandle file, std::uint64_t size, std::uint64_t allocated) {
    ZipLayout layout;
    layout.size = size;
    layout.tail_at = size;
    if (size == 0)
        return layout; // libzip makes a new archive in it
    std::uint64_t search = std::min(size, end_search);
    std::string end(search, '\0');
    if (!read_exactly(file, size - search, end.data(), end.size()))
        return unsound("cannot read its end");
    // The end record is the one that ends the file. Another that a reader
    // could take instead, pointing at a central directory before it, would
    // have it read what was not checked.
    std::size_t record = std::string::npos;
    for (std::size_t i = 0; i + 22 <= end.size(); ++i) {
        if (le32(&end[i]) != end_signature)
            continue;
        std::uint64_t ends = i + 22 + le16(&end[i + 20]);
        std::uint64_t at = size - search + i;
        if (ends == end.size() && record == std::string::npos)
            record = i;
        else if (ends == end.size() ||
                 (ends < end.size() &&
                  (std::uint64_t(le32(&end[i + 12])) + le32(&end[i + 16]) <= at ||
                   (i >= 20 && le32(&end[i - 20]) == locator_signature))))
            return unsound("two ends of its central directory");
    }
    if (record == std::string::npos)
        return unsound("no end of its central directory");
    const char* e = &end[record];
    std::uint64_t record_at = size - search + record;
    std::uint64_t count = le16(e + 10);
    std::uint64_t directory_size = le32(e + 12);
    std::uint64_t directory_at = le32(e + 16);
    std::uint64_t directory_ends_by = record_at; // where the zip64 records or the end begin
    char end64[56] = {};
    if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != le16(e + 10))
        return unsound("a zip of several disks");
    if (record >= 20 && le32(e - 20) == locator_signature) {
        // zip64: the counts and places in the record the locator points at,
        // which lies between the central directory and the locator.
        std::uint64_t end64_at = le64(e - 20 + 8);
        if (le32(e - 20 + 4) != 0 || end64_at > record_at - 20 || record_at - 20 - end64_at < 56 ||
            !read_exactly(file, end64_at, end64, sizeof end64) || le32(end64) != end64_signature)
            return unsound("a damaged zip64 end record");
        auto agrees = [](std::uint64_t small, std::uint64_t wide, std::uint64_t all_ones) {
            return small == all_ones || small == wide;
        };
        if (!agrees(count, le64(end64 + 32), 0xffff) ||
            !agrees(directory_size, le64(end64 + 40), 0xffffffff) ||
            !agrees(directory_at, le64(end64 + 48), 0xffffffff) ||
            le64(end64 + 24) != le64(end64 + 32))
            return unsound("its zip64 end record disagrees with its end");
        count = le64(end64 + 32);
        directory_size = le64(end64 + 40);
        directory_at = le64(end64 + 48);
        directory_ends_by = end64_at;
    }
    if (count > most_entries)
        return unsound("more than " + std::to_string(most_entries) + " entries");
    if (directory_size > most_directory)
        return unsound("a central directory over " + std::to_string(most_directory >> 20) + " MiB");
    if (directory_at > directory_ends_by || directory_size > directory_ends_by - directory_at)
        return unsound("its central directory is not where its end says");
    layout.tail_at = std::min(directory_at, size - search);
    if (size - layout.tail_at > most_tail)
        return unsound("its central directory is far from its end");
    layout.tail.resize(std::size_t(size - layout.tail_at));
    if (!read_exactly(file, layout.tail_at, layout.tail.data(), layout.tail.size()))
        return unsound("cannot read its central directory");
    // The end records as they were read first, or the counts and places
    // taken from them would not be those libzip is given.
    if (layout.tail.compare(layout.tail.size() - end.size(), end.size(), end) != 0 ||
        (directory_ends_by != record_at &&
         layout.tail.compare(directory_ends_by - layout.tail_at, sizeof end64, end64,
                             sizeof end64) != 0))
        return unsound("it changed while it was read");

    // Each entry of the central directory, and the bytes it claims.
    std::vector<Range> ranges;
    std::uint64_t data = 0;
    const char* directory = layout.tail.data() + (directory_at - layout.tail_at);
    std::uint64_t at = 0;
    for (std::uint64_t n = 0; n < count; ++n) {
        ZipEntry entry;
        std::size_t length =
            read_central_entry(reinterpret_cast<const unsigned char*>(directory + at),
                               std::size_t(directory_size - at), entry);
        if (length == 0)
            return unsound("a damaged central directory");
        at += length;
        std::uint64_t packed = entry.packed, header = entry.header;
        // Its local header and data, all before the central directory.
        char local[30];
        if (header > directory_at || directory_at - header < 30 ||
            !read_exactly(file, header, local, sizeof local) || le32(local) != local_signature)
            return unsound("an entry without its local header");
        std::uint64_t data_at = header + 30 + le16(local + 26) + le16(local + 28);
        if (data_at > directory_at || packed > directory_at - data_at)
            return unsound("an entry's data runs past its central directory");
        ranges.push_back({header, data_at + packed});
        data += packed;
    }
    if (at != directory_size)
        return unsound("a damaged central directory");
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.from < b.from; });
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].from < ranges[i - 1].to)
            return unsound("two entries over the same bytes");
    // A sparse file claims data its disk does not hold: all of it would
    // be copied, as zeros, into the new archive.
    if (data > allocated + disk_slack)
        return unsound("its entries hold " + std::to_string(data) + " bytes, its disk " +
                       std::to_string(allocated) + " (a sparse file)");
    return layout;
}

ExistingZip open_existing_zip(const std::string& path) {
    ExistingZip zip;
    OpenedFile opened = open_archive(path);
    if (opened.error == ENOENT)
        return zip; // a new archive
    if (opened.error != 0)
        // An errno value, as every error of the archive's files is here.
        return failure<ExistingZip>("cannot open " + path + ": " + std::strerror(opened.error));
    zip.file = opened.file;
    // The very file that was opened: a plain one with one name.
    FileState state;
    zip.facts = file_facts_of(zip.file);
    if (state_of(zip.file, state) != 0 || !state.plain || state.links > 1 || zip.facts.error != 0) {
        close_archive_file(zip.file);
        return failure<ExistingZip>(path + " is not a plain file (a link, FIFO or hard link)");
    }
    zip.layout = check_zip_layout(zip.file, state.size, state.allocated);
    if (!zip.layout.ok) {
        close_archive_file(zip.file);
        return failure<ExistingZip>("cannot add to " + path + ": " + zip.layout.why);
    }
    return zip;
}
