// What the built-in PKZIP takes from the backend it is linked with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "host/backend.h"

/// What the built-in PKZIP needs to know of a file.
struct FileFacts {
    int error = 0;        ///< why there are none, as an errno value: ENOENT for no file
    bool regular = false; ///< a plain file (false when there is none)
    bool read_only = false;
    std::uint64_t size = 0;
    std::time_t mtime = 0; ///< when it was last written
    unsigned mode = 0;     ///< permission bits
    bool has_owner = false;
    unsigned uid = 0;
    unsigned gid = 0;
};
FileFacts file_facts(const std::string& path);
/// The same of a file held open.
FileFacts file_facts_of(FileHandle file);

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

// ---- The archive's files, for its libzip source (archive_source.cpp) ----
// An error is an errno value, as libzip reports it; 0 for success.

struct OpenedFile {
    int error = 0;
    FileHandle file = no_file;
    std::string path{}; ///< the name it was made under
};
/// The archive as it stands, for reading.
OpenedFile open_archive(const std::string& path);
/// A new file beside `path`, under a name of its own, for reading and writing.
OpenedFile make_archive_temp(const std::string& path);
/// Whether the entry `name` beside `path` has the shape of a name
/// make_archive_temp gives: a temporary file of that archive.
bool archive_temp_name(const std::string& path, const std::string& name);

/// How much of a read or write got through.
struct Transfer {
    int error = 0;
    std::size_t count = 0;
};
/// Up to `count` bytes at `at`; none at the end.
Transfer archive_read_at(FileHandle file, std::uint64_t at, void* data, std::uint64_t count);
/// At least one of the `count` bytes at `at`, or the error (ENOSPC when
/// none would go).
Transfer archive_write_at(FileHandle file, std::uint64_t at, const void* data, std::uint64_t count);
/// Starts writing the `count` bytes at `at` to the disk and returns at
/// once, so that the final sync finds little left to write; where the
/// system has no such call, nothing.
void start_archive_write_back(FileHandle file, std::uint64_t at, std::uint64_t count);
int sync_archive_file(FileHandle file);
int close_archive_file(FileHandle file);
/// Puts the file `from` in the place of `to`, which may exist.
int rename_archive_over(const std::string& from, const std::string& to);
/// ENOENT when there is no such file.
int remove_archive_file(const std::string& path);
/// Gives the file the mode, and the owner when `made` has one, as far as
/// ZEV may.
void give_archive_mode_and_owner(FileHandle file, const NewArchive& made);

/// A broken output or a file size limit fails a write instead of ending
/// the program.
void survive_output_faults();
/// From now on, Ctrl-C and the like are noted rather than obeyed at once,
/// so that the archive write can be cancelled cleanly.
void note_stop_signals();
/// Once the write is done: Ctrl-C and the like act as they did before.
void end_stop_noting();
bool stop_requested();
/// Ends the program as the noted signal would have. Where the built-in
/// PKZIP runs inside ZEV itself (ZEV.EXE without PKZIP.EXE), it returns
/// instead: the archive run then fails, and ZEV reports it and gives the
/// console back, as it does for a PKZIP that a signal ended.
void obey_stop();
/// The built-in PKZIP is the program itself (PKZIP.EXE): a noted stop ends it.
void pkzip_is_the_program();

bool output_is_terminal();

/// The cores this process may run on (fewer than the machine's when its
/// affinity is limited, as by taskset); at least one.
unsigned usable_cores();
