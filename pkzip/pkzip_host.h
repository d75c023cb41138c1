// What the built-in PKZIP takes from the backend it is linked with.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

/// What the built-in PKZIP needs to know of a file.
struct FileFacts {
    bool regular = false; ///< a plain file (false when there is none)
    bool read_only = false;
    std::uint64_t size = 0;
    unsigned mode = 0; ///< permission bits
    bool has_owner = false;
    unsigned uid = 0;
    unsigned gid = 0;
};
FileFacts file_facts(const std::string& path);

/// What a new archive is made with: no permission that its files lack, and
/// their owner when it may be given.
struct NewArchive {
    unsigned mode = 0644;
    bool set_owner = false;
    unsigned uid = 0;
    unsigned gid = 0;
};
/// The permission bits a file is made with here.
unsigned new_file_mode();

/// The archive at `path` as a libzip source: read as it stands, written
/// through a temporary file that is on the disk before it takes the
/// archive's place.
zip_source_t* archive_file_source(const std::string& path, const NewArchive& made,
                                  zip_error_t* error);

/// A broken output or a file size limit fails a write instead of ending
/// the program.
void survive_output_faults();
/// From now on, Ctrl-C and the like are noted rather than obeyed at once,
/// so that the archive write can be cancelled cleanly.
void note_stop_signals();
bool stop_requested();
/// Ends the program as the noted signal would have.
[[noreturn]] void obey_stop();

bool output_is_terminal();

/// The cores this process may run on (fewer than the machine's when its
/// affinity is limited, as by taskset); at least one.
unsigned usable_cores();
