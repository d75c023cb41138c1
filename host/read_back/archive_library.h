// libarchive's calls that the read-back makes, taken through one table: on
// POSIX the library is loaded only when an archive needs it (an archive the
// built-in PKZIP made is read without it), so that a run does not pay for
// loading it and everything it brings at every start.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

// clang-format off
#define ZEV_ARCHIVE_CALLS(call) \
    call(archive_read_new) \
    call(archive_read_free) \
    call(archive_set_error) \
    call(archive_read_support_format_zip_seekable) \
    call(archive_read_support_format_7zip) \
    call(archive_read_support_format_tar) \
    call(archive_read_support_format_cpio) \
    call(archive_read_support_format_ar) \
    call(archive_read_support_format_rar) \
    call(archive_read_support_format_rar5) \
    call(archive_read_support_format_lha) \
    call(archive_read_append_filter) \
    call(archive_read_set_read_callback) \
    call(archive_read_set_seek_callback) \
    call(archive_read_set_skip_callback) \
    call(archive_read_set_callback_data) \
    call(archive_read_open1) \
    call(archive_filter_count) \
    call(archive_format) \
    call(archive_read_next_header) \
    call(archive_entry_filetype) \
    call(archive_entry_pathname) \
    call(archive_entry_size) \
    call(archive_entry_size_is_set) \
    call(archive_read_data_block)
// clang-format on

struct ArchiveLibrary {
#define ZEV_ARCHIVE_FIELD(name) decltype(&::name) name;
    ZEV_ARCHIVE_CALLS(ZEV_ARCHIVE_FIELD)
#undef ZEV_ARCHIVE_FIELD
};

/// The library's calls, loaded on the first use and kept for the run;
/// null when it cannot be loaded, with `why`.
const ArchiveLibrary* archive_library(std::string& why);
