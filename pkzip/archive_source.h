// The archive file as a libzip source, the same on every host.
#pragma once

#include <zip.h>

#include <string>

#include "pkzip/existing_zip.h"
#include "pkzip/pkzip_host.h"

/// The archive at `path` as a libzip source: read as it stands, `there`
/// (which the source takes: it closes its file), written through a
/// temporary file beside it that is on the disk before it takes the
/// archive's place. libzip reads no more than `there` held when it was
/// checked, and its central directory and end as they were checked. The
/// temporary file gets the archive's own mode and owner, or for a new
/// archive those of `made`.
zip_source_t* archive_file_source(const std::string& path, const NewArchive& made,
                                  ExistingZip there, zip_error_t* error);
/// The file a handle holds open, as a libzip source to read: the `size`
/// bytes it held when it was taken (later ones are not its own). The
/// source reads through a second handle of its own.
zip_source_t* held_file_source(FileHandle file, const FileFacts& facts, zip_error_t* error);
