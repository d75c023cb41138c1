// The archive file under libzip: read as it stands, and written through a
// temporary file beside it that is synced before it takes the archive's
// place, then the directory synced, so that a crash leaves the old archive
// or the new one. A failed or cancelled write (Ctrl-C) leaves no temporary
// file. The files themselves are the backend's (pkzip_host.h).
#include "pkzip/archive_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "dos/dos_name.h"

namespace {

// The temporary file's data is sent on to the disk every few megabytes as
// it is written, so that the sync before the rename waits for little.
constexpr zip_uint64_t write_back_every = 4 * 1024 * 1024;

struct ArchiveFile {
    std::string path;
    NewArchive made; ///< what a new archive gets
    zip_error_t error = {};
    FileHandle in = no_file; ///< the archive as it stands, opened and checked; no_file for none
    ZipLayout layout{};      ///< what its check found: its size, and its checked end
    zip_uint64_t at = 0;     ///< the read position
    std::string temp{};      ///< the temporary file being written; empty when none
    FileHandle out = no_file;
    zip_uint64_t out_at = 0;  ///< the write position
    zip_uint64_t out_end = 0; ///< how much the temporary file holds
    zip_uint64_t sent_on = 0; ///< how much of it has been sent on to the disk
};

zip_int64_t fail(ArchiveFile& file, int zip_error, int system_error) {
    zip_error_set(&file.error, zip_error, system_error);
    return -1;
}

// The archive was opened and checked before libzip began: reading starts
// again at its start.
zip_int64_t open_for_reading(ArchiveFile& file) {
    if (file.in == no_file)
        return fail(file, ZIP_ER_OPEN, ENOENT);
    file.at = 0;
    return 0;
}

void close_archive(ArchiveFile& file) {
    if (file.in != no_file)
        close_archive_file(file.in);
    file.in = no_file;
}

// Its size as it was checked: what it has grown by since is not read.
zip_int64_t stat_archive(ArchiveFile& file, void* data, zip_uint64_t len) {
    zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &file.error);
    if (st == nullptr)
        return -1;
    if (file.in == no_file)
        return fail(file, ZIP_ER_READ, ENOENT); // libzip makes a new archive
    FileFacts facts = file_facts_of(file.in);
    if (facts.error != 0)
        return fail(file, ZIP_ER_READ, facts.error);
    zip_stat_init(st);
    st->size = file.layout.size;
    st->mtime = facts.mtime;
    st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    return sizeof(zip_stat_t);
}

// Up to its checked size; the central directory and the end from the
// bytes that were checked, whatever the file holds there by now.
zip_int64_t read_archive(ArchiveFile& file, void* data, zip_uint64_t len) {
    const ZipLayout& layout = file.layout;
    len = std::min(len, layout.size - std::min(file.at, layout.size));
    if (file.at >= layout.tail_at) {
        std::copy_n(layout.tail.data() + (file.at - layout.tail_at), len, static_cast<char*>(data));
        file.at += len;
        return zip_int64_t(len);
    }
    len = std::min(len, layout.tail_at - file.at);
    Transfer got = archive_read_at(file.in, file.at, data, len);
    if (got.error != 0)
        return fail(file, ZIP_ER_READ, got.error);
    file.at += got.count;
    return zip_int64_t(got.count);
}

// The temporary file gets the archive's own mode and owner, or for a new
// archive those it is to be made with.
zip_int64_t begin_write(ArchiveFile& file) {
    // What a run killed while it wrote this archive left (ZEV's runs take
    // turns in the directory, so no other writes it now): its temporary
    // files go, each a plain file with one name.
    std::string dir = directory_of(file.path);
    for (const std::string& name : directory_names(dir)) {
        std::string stale = dir == "." ? name : dir + "/" + name;
        FileState state;
        if (archive_temp_name(file.path, name) && state_of_path(stale, state) == 0 && state.plain &&
            state.links == 1)
            remove_archive_file(stale);
    }
    OpenedFile temp = make_archive_temp(file.path);
    if (temp.error != 0)
        return fail(file, ZIP_ER_TMPOPEN, temp.error);
    file.out = temp.file;
    file.temp = temp.path;
    file.out_at = 0;
    file.out_end = 0;
    file.sent_on = 0;
    // An archive there gets its own mode and owner back: those of the very
    // file that was read (checked as it was opened), not what the name
    // may lead to by now.
    NewArchive give = file.made;
    FileFacts old = file.in != no_file ? file_facts_of(file.in) : FileFacts{.error = ENOENT};
    if (old.error == 0)
        give = {old.mode, old.has_owner, old.uid, old.gid};
    give_archive_mode_and_owner(file.out, give);
    return 0;
}

zip_int64_t write_archive(ArchiveFile& file, const void* data, zip_uint64_t len) {
    const char* from = static_cast<const char*>(data);
    zip_uint64_t done = 0;
    while (done < len) {
        Transfer wrote = archive_write_at(file.out, file.out_at, from + done, len - done);
        if (wrote.error != 0)
            return fail(file, ZIP_ER_WRITE, wrote.error);
        done += wrote.count;
        file.out_at += wrote.count;
        file.out_end = std::max(file.out_end, file.out_at);
    }
    if (file.out_end >= file.sent_on + write_back_every) {
        start_archive_write_back(file.out, file.sent_on, file.out_end - file.sent_on);
        file.sent_on = file.out_end;
    }
    return zip_int64_t(done);
}

// As a file's own seek: anywhere from the start on, past the end too.
zip_int64_t seek_write(ArchiveFile& file, void* data, zip_uint64_t len) {
    zip_source_args_seek_t* args =
        ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &file.error);
    if (args == nullptr)
        return -1;
    zip_int64_t from = args->whence == SEEK_SET   ? 0
                       : args->whence == SEEK_CUR ? zip_int64_t(file.out_at)
                       : args->whence == SEEK_END ? zip_int64_t(file.out_end)
                                                  : -1;
    if (from < 0 || args->offset < -from)
        return fail(file, ZIP_ER_SEEK, EINVAL);
    file.out_at = zip_uint64_t(from + args->offset);
    return 0;
}

void drop_temp(ArchiveFile& file) {
    if (file.out != no_file)
        close_archive_file(file.out);
    file.out = no_file;
    if (!file.temp.empty())
        remove_archive_file(file.temp);
    file.temp.clear();
}

// On the disk first, then in the archive's place, then the rename itself.
zip_int64_t commit_write(ArchiveFile& file) {
    if (int error = sync_archive_file(file.out); error != 0) {
        drop_temp(file);
        return fail(file, ZIP_ER_WRITE, error);
    }
    int closed = close_archive_file(file.out);
    file.out = no_file;
    if (closed != 0) {
        drop_temp(file);
        return fail(file, ZIP_ER_CLOSE, closed);
    }
    if (int error = rename_archive_over(file.temp, file.path); error != 0) {
        drop_temp(file);
        return fail(file, ZIP_ER_RENAME, error);
    }
    file.temp.clear();
    sync_directory_of(file.path);
    return 0;
}

zip_int64_t archive_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    ArchiveFile& file = *static_cast<ArchiveFile*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        return open_for_reading(file);
    case ZIP_SOURCE_READ:
        return read_archive(file, data, len);
    case ZIP_SOURCE_CLOSE:
        // libzip is done reading before it puts the new archive in its
        // place (the write began earlier and took its mode): on Windows an
        // archive still open could not be replaced.
        close_archive(file);
        return 0;
    case ZIP_SOURCE_STAT:
        return stat_archive(file, data, len);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&file.error, data, len);
    case ZIP_SOURCE_FREE:
        close_archive(file);
        drop_temp(file);
        zip_error_fini(&file.error);
        delete &file;
        return 0;
    case ZIP_SOURCE_SEEK: {
        zip_int64_t to =
            zip_source_seek_compute_offset(file.at, file.layout.size, data, len, &file.error);
        if (to < 0)
            return -1;
        file.at = zip_uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(file.at);
    case ZIP_SOURCE_BEGIN_WRITE:
        return begin_write(file);
    case ZIP_SOURCE_WRITE:
        return write_archive(file, data, len);
    case ZIP_SOURCE_SEEK_WRITE:
        return seek_write(file, data, len);
    case ZIP_SOURCE_TELL_WRITE:
        return zip_int64_t(file.out_at);
    case ZIP_SOURCE_COMMIT_WRITE:
        return commit_write(file);
    case ZIP_SOURCE_ROLLBACK_WRITE:
        drop_temp(file);
        return 0;
    case ZIP_SOURCE_REMOVE:
        if (int error = remove_archive_file(file.path); error != 0 && error != ENOENT)
            return fail(file, ZIP_ER_REMOVE, error);
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        zip_error_set(&file.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

struct HeldFile {
    FileHandle file = no_file;
    FileFacts facts;
    zip_uint64_t at = 0;
    zip_error_t error = {};
};

zip_int64_t held_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    HeldFile& held = *static_cast<HeldFile*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        held.at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        zip_uint64_t want = std::min(len, held.facts.size - std::min(held.at, held.facts.size));
        Transfer got = archive_read_at(held.file, held.at, data, want);
        if (got.error != 0) {
            zip_error_set(&held.error, ZIP_ER_READ, got.error);
            return -1;
        }
        held.at += got.count;
        return zip_int64_t(got.count);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &held.error);
        if (st == nullptr)
            return -1;
        zip_stat_init(st);
        st->size = held.facts.size;
        st->mtime = held.facts.mtime;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&held.error, data, len);
    case ZIP_SOURCE_FREE:
        close_archive_file(held.file);
        zip_error_fini(&held.error);
        delete &held;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&held.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

zip_source_t* held_file_source(FileHandle file, const FileFacts& facts, zip_error_t* error) {
    FileHandle own = no_file;
    if (SysError failed = reopen_for_reading(file, own)) {
        zip_error_set(error, ZIP_ER_OPEN, int(failed));
        return nullptr;
    }
    HeldFile* held = new HeldFile{.file = own, .facts = facts};
    zip_error_init(&held->error);
    zip_source_t* source = zip_source_function_create(held_callback, held, error);
    if (source == nullptr) {
        close_archive_file(own);
        zip_error_fini(&held->error);
        delete held;
    }
    return source;
}

zip_source_t* archive_file_source(const std::string& path, const NewArchive& made,
                                  ExistingZip there, zip_error_t* error) {
    ArchiveFile* file = new ArchiveFile{
        .path = path, .made = made, .in = there.file, .layout = std::move(there.layout)};
    zip_error_init(&file->error);
    zip_source_t* source = zip_source_function_create(archive_callback, file, error);
    if (source == nullptr) {
        close_archive(*file);
        zip_error_fini(&file->error);
        delete file;
    }
    return source;
}
