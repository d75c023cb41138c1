// A zip names each entry twice: in the central directory, which unzip and
// the archive library go by, and in the local header before its data,
// which a reader that streams the zip goes by (and the archive library too,
// for the entry's name and, where both give one, its CRC and sizes). A zip
// whose two disagree, or that holds two entries named as the log, is no
// proof of what it holds: what one reader extracts is not what another
// does. The central directory is found here where the archive library
// finds it, so that what is checked is what it reads.
#include "host/read_back/zip_directory.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "dos/dos_name.h"

namespace {

constexpr std::uint32_t escaped = 0xffffffff; ///< a field that zip64's extra field holds
// More than a central entry can be (its fixed part and three 16-bit lengths).
constexpr std::size_t directory_chunk = std::size_t(1) << 20;

// zip64's extra field (id 1): the 64-bit values of the fields given, in
// their order, each only where its own field is escaped. False when the
// extra fields do not fit in their length.
bool read_zip64(const unsigned char* extra, std::size_t length,
                std::initializer_list<std::uint64_t*> fields) {
    for (std::size_t e = 0; e + 4 <= length;) {
        std::size_t id = le16(extra + e), data = le16(extra + e + 2), next = e + 4;
        if (next + data > length)
            return false;
        if (id == 1)
            for (std::uint64_t* field : fields)
                if (*field == escaped && next + 8 <= e + 4 + data) {
                    *field = le64(extra + next);
                    next += 8;
                }
        e += 4 + data;
    }
    return true;
}

// zip64's end record, from the locator just before the end record, as
// the archive library takes it: one disk, the record where it says.
bool read_end64(FileHandle file, std::uint64_t record, ZipDirectory& directory) {
    unsigned char locator[20], end64[56];
    if (record < 20 || !read_all(file, record - 20, locator, 20) ||
        le32(locator) != locator_signature || le32(locator + 4) != 0 || le32(locator + 16) != 1)
        return false;
    std::uint64_t at = le64(locator + 8);
    if (at > record - 20 || record - 20 - at < 56 || !read_all(file, at, end64, 56) ||
        le32(end64) != end64_signature || le64(end64 + 4) + 12 < 56 ||
        le64(end64 + 4) + 12 > 16384 || le32(end64 + 16) != 0 || le32(end64 + 20) != 0 ||
        le64(end64 + 24) != le64(end64 + 32))
        return false;
    directory.count = le64(end64 + 32);
    directory.wide_count = true;
    directory.length = le64(end64 + 40);
    directory.at = le64(end64 + 48);
    directory.end = at;
    return true;
}

// The read-back's reads of one zip, all out of one budget.
struct Reader {
    FileHandle file = no_file;
    std::uint64_t size = 0;
    std::uint64_t left = 0;
    bool spent = false; ///< a read was refused: the budget would not cover it
    std::vector<unsigned char> chunk = std::vector<unsigned char>(directory_chunk);
    std::uint64_t chunk_at = 0;
    std::size_t chunk_filled = 0;
    std::vector<unsigned char> scratch; ///< a local header's name or extra field

    bool take(std::size_t count) {
        if (count > left) {
            spent = true;
            return false;
        }
        left -= count;
        return true;
    }
    bool read(std::uint64_t at, unsigned char* to, std::size_t count) {
        return take(count) && read_all(file, at, to, count);
    }
    // `count` bytes at `at` of the central directory, which ends at `end`,
    // read a chunk at a time; null where the directory ends first.
    const unsigned char* directory(std::uint64_t at, std::size_t count, std::uint64_t end) {
        if (at < chunk_at || at + count > chunk_at + chunk_filled) {
            std::size_t want =
                at > end ? 0 : std::size_t(std::min<std::uint64_t>(chunk.size(), end - at));
            if (want < count || !read(at, chunk.data(), want)) {
                chunk_filled = 0;
                return nullptr;
            }
            chunk_at = at;
            chunk_filled = want;
        }
        return chunk.data() + (at - chunk_at);
    }
};

// Whether the data descriptor after the entry's data (its signature, if
// any, then the CRC and the sizes, in 32 or in 64 bits) gives what the
// central directory gives.
bool descriptor_agrees(Reader& reader, const ZipEntry& entry, std::uint64_t at) {
    unsigned char d[24];
    std::size_t got = std::size_t(std::min<std::uint64_t>(sizeof d, reader.size - at));
    if (!reader.read(at, d, got))
        return false;
    auto gives = [&](std::size_t from, bool wide) {
        if (from + (wide ? 20 : 12) > got)
            return false;
        std::uint64_t packed = wide ? le64(d + from + 4) : le32(d + from + 4);
        std::uint64_t size = wide ? le64(d + from + 12) : le32(d + from + 8);
        return le32(d + from) == entry.crc && packed == entry.packed && size == entry.size;
    };
    bool signed_ = got >= 4 && le32(d) == descriptor_signature;
    return gives(0, false) || gives(0, true) || (signed_ && (gives(4, false) || gives(4, true)));
}

// How the entry's local header (and its data descriptor) disagrees with
// the central directory; empty when it does not. `number` counts the
// entry from 1, for the reason.
std::string local_disagreement(Reader& reader, const ZipEntry& entry, std::uint64_t number) {
    std::string which = "entry " + std::to_string(number);
    std::string header = "the local header of " + which + " gives another ";
    unsigned char local[30];
    if (entry.header > reader.size || reader.size - entry.header < 30 ||
        !reader.read(entry.header, local, 30) || le32(local) != local_signature)
        return "no local header for " + which;
    std::uint32_t flags = le16(local + 6);
    std::uint32_t crc = le32(local + 14);
    std::uint64_t packed = le32(local + 18);
    std::uint64_t size = le32(local + 22);
    std::size_t name = le16(local + 26), extra = le16(local + 28);
    if (le16(local + 8) != entry.method)
        return header + "method";
    reader.scratch.resize(std::max(name, extra));
    if (name != entry.name.size() || !reader.read(entry.header + 30, reader.scratch.data(), name) ||
        !std::equal(entry.name.begin(), entry.name.end(), reader.scratch.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
        return header + "name";
    if ((packed == escaped || size == escaped) &&
        (!reader.read(entry.header + 30 + name, reader.scratch.data(), extra) ||
         !read_zip64(reader.scratch.data(), extra, {&size, &packed})))
        return header + "size";
    // With a data descriptor (flag bit 3) the local header may leave its
    // CRC and sizes as zeros: the descriptor after the data gives them.
    bool later = flags & 8;
    auto agrees = [&](std::uint64_t local_value, std::uint64_t central) {
        return local_value == central || (later && local_value == 0);
    };
    if (!agrees(crc, entry.crc))
        return header + "CRC";
    if (!agrees(packed, entry.packed))
        return header + "packed size";
    if (!agrees(size, entry.size))
        return header + "size";
    std::uint64_t data = entry.header + 30 + name + extra;
    if (later && (data > reader.size || reader.size - data < entry.packed ||
                  !descriptor_agrees(reader, entry, data + entry.packed)))
        return "the data descriptor of " + which + " disagrees with the central directory";
    return {};
}

} // namespace

bool find_zip_directory(FileHandle file, std::uint64_t size, ZipDirectory& directory) {
    std::size_t tail = std::size_t(std::min<std::uint64_t>(size, 65535 + 22));
    std::vector<unsigned char> end(tail);
    if (tail < 22 || !read_all(file, size - tail, end.data(), tail))
        return false;
    std::size_t i = tail - 22 + 1;
    while (i-- > 0)
        if (le32(&end[i]) == end_signature)
            break;
    if (i == std::size_t(-1))
        return false;
    const unsigned char* record = &end[i];
    std::uint64_t at = size - tail + i;
    // zip64's record where there is one; else the end record, on one disk.
    if (!read_end64(file, at, directory)) {
        if (le16(record + 4) != 0 || le16(record + 6) != 0 || le16(record + 8) != le16(record + 10))
            return false;
        directory.count = le16(record + 10);
        directory.wide_count = false;
        directory.length = le32(record + 12);
        directory.at = le32(record + 16);
        directory.end = at;
    }
    if (directory.at > directory.end || directory.end - directory.at < directory.length)
        return false;
    // The directory where the end record says: bytes put before the zip
    // (which the archive library looks past) are no zip to this reader.
    unsigned char first[4];
    if (directory.length == 0)
        return directory.at == directory.end;
    return directory.length >= 4 && read_all(file, directory.at, first, 4) &&
           le32(first) == central_signature;
}

std::size_t read_central_entry(const unsigned char* p, std::size_t avail, ZipEntry& entry) {
    if (avail < 46 || le32(p) != central_signature)
        return 0;
    std::size_t name = le16(p + 28), extra = le16(p + 30), comment = le16(p + 32);
    if (46 + name + extra + comment > avail)
        return 0;
    entry.flags = le16(p + 8);
    entry.method = le16(p + 10);
    entry.crc = le32(p + 16);
    entry.packed = le32(p + 20);
    entry.size = le32(p + 24);
    entry.header = le32(p + 42);
    entry.name.assign(reinterpret_cast<const char*>(p + 46), name);
    if (!read_zip64(p + 46 + name, extra, {&entry.size, &entry.packed, &entry.header}))
        return 0;
    return 46 + name + extra + comment;
}

ZipAgreement zip_agreement(FileHandle file, std::uint64_t size, std::string_view log_name,
                           std::uint64_t budget) {
    ZipAgreement agreement;
    ZipDirectory directory;
    if (!find_zip_directory(file, size, directory))
        return agreement;
    agreement.zip = true;
    auto too_much = [] {
        ZipAgreement result = failure<ZipAgreement>("more than it could hold of the log");
        result.zip = true;
        result.too_much = true;
        return result;
    };
    auto disagrees = [](std::string why) {
        ZipAgreement result = failure<ZipAgreement>(std::move(why));
        result.zip = true;
        return result;
    };
    Reader reader;
    reader.file = file;
    reader.size = size;
    reader.left = budget;
    // Every entry in the directory's order, one at a time: nothing kept of
    // one when the next is read but whether the log's name was seen.
    std::uint64_t at = directory.at;
    std::uint64_t count = 0;
    bool named = false;
    ZipEntry entry;
    for (const unsigned char* p; (p = reader.directory(at, 46, directory.end)) != nullptr &&
                                 le32(p) == central_signature;) {
        std::size_t whole = 46 + le16(p + 28) + le16(p + 30) + le16(p + 32);
        p = reader.directory(at, whole, directory.end);
        if (reader.spent)
            return too_much();
        if (!p || read_central_entry(p, whole, entry) != whole)
            return disagrees("its central directory disagrees with its end record");
        ++count;
        if (dos_upper(last_component(entry.name)) == log_name) {
            if (named)
                return disagrees("two entries named " + std::string(log_name));
            named = true;
        }
        std::string why = local_disagreement(reader, entry, count);
        if (reader.spent)
            return too_much();
        if (!why.empty())
            return disagrees(why);
        at += whole;
    }
    if (reader.spent)
        return too_much();
    // Read to its end as its end record gives it, and no further: a reader
    // that counts its entries, or reads on to the next signature, reads
    // those entries and no others.
    if (at != directory.at + directory.length ||
        (directory.wide_count ? count : count & 0xffff) != directory.count)
        return disagrees("its central directory disagrees with its end record");
    return agreement;
}
