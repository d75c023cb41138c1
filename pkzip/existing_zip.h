// What the built-in PKZIP asks of a zip that is already there before it
// adds to it, the same on every host: that it belongs to whom the new
// file's own archive would, and that reading it costs bounded time, memory
// and disk, whoever wrote it.
#pragma once

#include <cstdint>
#include <string>

#include "pkzip/pkzip_host.h"

/// A new archive shows no one what its files do not, and belongs to the
/// owner of the first that has one: `made` taken one file further.
inline void made_with(NewArchive& made, unsigned mode, bool has_owner, unsigned uid, unsigned gid) {
    made.mode &= mode;
    if (!made.set_owner && has_owner) {
        made.set_owner = true;
        made.uid = uid;
        made.gid = gid;
    }
}

/// Whether a file whose own archive would be made as `made` may go into
/// the archive `there` (its owner, group and mode as `there` holds them):
/// the same owner and group, and no permission beyond `made`'s. Where the
/// host has no owners, nothing is compared.
inline bool owned_as_new(const NewArchive& there, const NewArchive& made) {
    if (!there.set_owner || !made.set_owner)
        return true;
    return there.uid == made.uid && there.gid == made.gid && (there.mode & ~made.mode) == 0;
}

/// What the check of a zip's layout found: ok, with the bytes from
/// `tail_at` to its end as they were checked (its central directory, its
/// end records and the stretch a reader looks for them in), or why not.
struct ZipLayout : Outcome {
    std::uint64_t size = 0;
    std::uint64_t tail_at = 0;
    std::string tail;
};

/// Checks the zip held as `file`, `size` bytes of which the disk holds
/// `allocated`, before libzip reads it: one end record, a bounded central
/// directory of a bounded count of entries, no two entries over the same
/// bytes, and no more data than the disk holds. An empty file is sound (a
/// new archive).
ZipLayout check_zip_layout(FileHandle file, std::uint64_t size, std::uint64_t allocated);

/// The archive at `path` as it stands, before anything is added to it:
/// `file` no_file when there is none; else opened without following a
/// link or waiting on a FIFO, a plain file with one name, and its layout
/// checked. Not ok, with why, when it may not be read.
struct ExistingZip : Outcome {
    FileHandle file = no_file;
    FileFacts facts{};
    ZipLayout layout{};
};
ExistingZip open_existing_zip(const std::string& path);
