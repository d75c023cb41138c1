// The built-in PKZIP's archive file, as a libzip source.
#pragma once

#include <sys/types.h>
#include <zip.h>

#include <string>

/// What a new archive is made with: no permission that its files lack, and
/// their owner when ZEV may give it.
struct NewArchive {
    mode_t mode = 0644;
    bool set_owner = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

/// The archive at `path`, read as it stands and written through a synced
/// temporary file that is renamed into its place.
zip_source_t* archive_file_source(const std::string& path, const NewArchive& made,
                                  zip_error_t* error);
