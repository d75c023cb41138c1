// A zip's central directory, found and read as the archive library finds
// and reads it, and checked against each entry's own local header: what
// the read-back takes for the log must be what every reader of the zip
// extracts (zip_directory.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/backend.h"

// The records' signatures, and their fields: little-endian, anywhere.
inline constexpr std::uint32_t local_signature = 0x04034b50;
inline constexpr std::uint32_t central_signature = 0x02014b50;
inline constexpr std::uint32_t end_signature = 0x06054b50;
inline constexpr std::uint32_t locator_signature = 0x07064b50;
inline constexpr std::uint32_t end64_signature = 0x06064b50;
inline constexpr std::uint32_t descriptor_signature = 0x08074b50;
inline std::uint32_t le16(const void* at) {
    const unsigned char* p = static_cast<const unsigned char*>(at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
inline std::uint32_t le32(const void* at) {
    const unsigned char* p = static_cast<const unsigned char*>(at);
    return le16(p) | le16(p + 2) << 16;
}
inline std::uint64_t le64(const void* at) {
    const unsigned char* p = static_cast<const unsigned char*>(at);
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}
/// All `count` bytes at `at`, as read_exactly reads them.
inline bool read_all(FileHandle file, std::uint64_t at, unsigned char* to, std::size_t count) {
    return read_exactly(file, at, reinterpret_cast<char*>(to), count);
}

/// One entry of the central directory, as far as the read-back needs it.
struct ZipEntry {
    std::uint32_t crc = 0;
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint64_t header = 0; ///< where its local header is
    std::uint32_t method = 0;
    std::uint32_t flags = 0;
    std::string name;
};

/// Where the central directory is, by the end records (zip64's too).
struct ZipDirectory {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    std::uint64_t count = 0; ///< its entries, as the end record counts them
    bool wide_count = false; ///< counted by zip64's record, not in 16 bits
    std::uint64_t end = 0;   ///< where the end records begin
};

/// The central directory of the zip open as `file` (`size` bytes): false
/// when the file has none where its end record says (no zip, or one with
/// bytes before it, which this reader does not place).
bool find_zip_directory(FileHandle file, std::uint64_t size, ZipDirectory& directory);

/// The central directory's entry at `p`, of the `avail` bytes there: its
/// length, or 0 when it is none or does not fit.
std::size_t read_central_entry(const unsigned char* p, std::size_t avail, ZipEntry& entry);

/// Whether a zip's own records agree: every entry of the central directory
/// with its local header (name, method, CRC, sizes) and, where the local
/// header leaves them to it, its data descriptor; the directory with its
/// end record; no two entries named `log_name` (by their last component, in
/// capitals). Not ok, with why, when they do not; `too_much` when that
/// cannot be told reading no more than `budget` bytes. `zip` when the file
/// has a central directory where its end record says; otherwise ok, and
/// nothing checked.
struct ZipAgreement : Outcome {
    bool zip = false;
    bool too_much = false;
};
ZipAgreement zip_agreement(FileHandle file, std::uint64_t size, std::string_view log_name,
                           std::uint64_t budget);
