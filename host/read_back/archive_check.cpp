// The archive read back before the log may go, the same on every host: an
// archiver's exit status 0 is no proof (`true`, `echo`, a wrapper whose
// archiver failed all end with 0), so the archive it made is opened with
// libarchive and one of its entries must begin with the whole log.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "dos/dos_name.h"
#include "host/backend.h"
#include "host/interpreter/interpreter.h"
#include "host/log/log_parts.h"
#include "host/read_back/archive_library.h"
#include "host/read_back/zip_directory.h"
#include "host/read_back/zip_pieces.h"
#include "pkzip/existing_zip.h"

namespace {

constexpr std::size_t chunk = std::size_t(1) << 20;

bool named_as_archive(const std::string& host_name, const std::string& upper_name) {
    std::string upper = dos_upper(host_name);
    return upper == upper_name || dos_shape(host_name) == upper_name ||
           (upper.size() > upper_name.size() &&
            upper.compare(0, upper_name.size(), upper_name) == 0 &&
            upper[upper_name.size()] == '.');
}

// libarchive reads the archive through the backend's own file calls.
struct Source {
    const ArchiveLibrary* library = nullptr;
    FileHandle file = no_file;
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    std::vector<char> buffer = std::vector<char>(chunk);
    std::exception_ptr thrown; ///< what a backend call threw, kept out of libarchive's C
};

la_ssize_t read_source(archive* reader, void* data, const void** block) {
    Source& source = *static_cast<Source*>(data);
    std::size_t got = 0;
    try {
        if (SysError error =
                read_at(source.file, source.at, source.buffer.data(), source.buffer.size(), got)) {
            source.library->archive_set_error(reader, EIO, "%s", system_reason(error).c_str());
            return -1;
        }
    } catch (...) {
        source.thrown = std::current_exception();
        source.library->archive_set_error(reader, EIO, "stopped");
        return -1;
    }
    source.at += got;
    *block = source.buffer.data();
    return la_ssize_t(got);
}

// The one compression around the archive, by its magic bytes.
int compression_of(FileHandle file) {
    unsigned char head[6] = {};
    std::size_t got = 0;
    if (read_at(file, 0, reinterpret_cast<char*>(head), sizeof head, got) != 0)
        return ARCHIVE_FILTER_NONE;
    auto starts = [&](std::initializer_list<unsigned char> magic) {
        return got >= magic.size() && std::equal(magic.begin(), magic.end(), head);
    };
    if (starts({0x1f, 0x8b}))
        return ARCHIVE_FILTER_GZIP;
    if (starts({'B', 'Z', 'h'}))
        return ARCHIVE_FILTER_BZIP2;
    if (starts({0xfd, '7', 'z', 'X', 'Z', 0x00}))
        return ARCHIVE_FILTER_XZ;
    if (starts({0x1f, 0x9d}))
        return ARCHIVE_FILTER_COMPRESS;
    if (starts({0x5d, 0x00, 0x00}))
        return ARCHIVE_FILTER_LZMA;
    return ARCHIVE_FILTER_NONE;
}

struct FreeReader {
    const ArchiveLibrary* library;
    void operator()(archive* reader) const { library->archive_read_free(reader); }
};

la_int64_t seek_source(archive*, void* data, la_int64_t offset, int whence) {
    Source& source = *static_cast<Source*>(data);
    std::int64_t base = whence == SEEK_CUR   ? std::int64_t(source.at)
                        : whence == SEEK_END ? std::int64_t(source.size)
                                             : 0;
    std::int64_t to = base + offset;
    if (to < 0)
        return ARCHIVE_FATAL;
    source.at = std::uint64_t(to);
    return to;
}

la_int64_t skip_source(archive*, void* data, la_int64_t request) {
    Source& source = *static_cast<Source*>(data);
    std::uint64_t left = source.size > source.at ? source.size - source.at : 0;
    std::uint64_t skipped =
        std::min<std::uint64_t>(std::uint64_t(std::max<la_int64_t>(request, 0)), left);
    source.at += skipped;
    return la_int64_t(skipped);
}

// Whether the log's bytes from `at` on are `data`.
bool log_bytes_are(const RunLog& log, std::uint64_t at, const char* data, std::size_t count,
                   std::vector<char>& buffer) {
    while (count > 0) {
        std::size_t got = 0;
        std::size_t want = std::min(count, buffer.size());
        if (read_at(log.held, at, buffer.data(), want, got) != 0 || got == 0)
            return false;
        if (std::memcmp(buffer.data(), data, got) != 0)
            return false;
        at += got;
        data += got;
        count -= got;
    }
    return true;
}

// `twice`: two entries named as the log; `misplaced`: a zip read past
// bytes before it, where the agreement of its records was not checked.
enum class Holds { yes, no, unreadable, too_much, twice, misplaced };

// What the read-back may read of an archive another program made: what the
// archiver read of the log is no longer than the log is now, so no entry
// may be longer, and all the entries it reads, or passes over inside a
// compressed stream (where passing over is reading), may hold twice that
// in all, and a little more for a small log. Past it, the archive cannot
// be told.
struct Budget {
    std::uint64_t longest = 0;
    std::uint64_t left = 0;
    bool take(std::uint64_t count) {
        if (count > left) {
            left = 0;
            return false;
        }
        left -= count;
        return true;
    }
};

// Whether the entry being read begins with the log up to where its first
// note ended (yes), differs from it (no), or cannot be read to its end
// without an error: a wrong CRC, a cut stream, a method this build cannot
// decode. A damaged entry is no archive of the log, whatever its bytes.
// `held`: how much of the log, from its start, the entry holds (the lines
// the board wrote while the archiver read are in it too).
Holds entry_holds_log(const ArchiveLibrary& lib, archive* reader, const RunLog& log,
                      std::vector<char>& buffer, Budget& budget, std::uint64_t& held) {
    std::uint64_t at = 0;
    std::uint64_t read = 0;
    bool same = true;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int result = lib.archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF) {
            held = at;
            return at >= log.mark ? Holds::yes : Holds::no;
        }
        if (result != ARCHIVE_OK)
            return Holds::unreadable; // libarchive warns of a wrong CRC here
        read += size;
        if (read > budget.longest || !budget.take(size))
            return Holds::too_much;
        if (!same)
            continue; // read on to its end, where a wrong CRC shows
        // A hole (a log has none) or other bytes: below the mark, not the
        // log; past it, the log held no further.
        same = offset >= 0 && std::uint64_t(offset) == at &&
               log_bytes_are(log, at, static_cast<const char*>(block), size, buffer);
        if (!same && at < log.mark) {
            std::size_t take = std::size_t(std::min<std::uint64_t>(size, log.mark - at));
            if (offset < 0 || std::uint64_t(offset) != at ||
                !log_bytes_are(log, at, static_cast<const char*>(block), take, buffer))
                return Holds::no;
            at += take; // the log to its mark, other bytes after it
        }
        if (same)
            at += size;
    }
}

// The archive read through libarchive, which a malformed archive may crash,
// loop or make grow: apart from the run (run_apart), its answer the one
// number that comes back (how much of the log it holds, and the answer).
// `checked_zip`: the file is a zip whose records were found to agree.
Holds library_holds_log(const ArchiveLibrary& lib, FileHandle file, std::uint64_t archive_size,
                        const RunLog& log, const std::string& entry_name, bool checked_zip,
                        std::uint64_t& held) {
    Source source;
    source.file = file;
    source.size = archive_size;
    source.library = &lib;
    std::unique_ptr<archive, FreeReader> owned(lib.archive_read_new(), FreeReader{&lib});
    archive* reader = owned.get();
    // The formats archivers make, nothing that reads other files (mtree),
    // and one compression at most, told by the file's first bytes: never
    // a stream nested in itself without end. A zip by its central
    // directory, as every unzip reads it: one cut before it is no archive.
    for (int (*format)(archive*) :
         {lib.archive_read_support_format_zip_seekable, lib.archive_read_support_format_7zip,
          lib.archive_read_support_format_tar, lib.archive_read_support_format_cpio,
          lib.archive_read_support_format_ar, lib.archive_read_support_format_rar,
          lib.archive_read_support_format_rar5, lib.archive_read_support_format_lha})
        format(reader);
    if (int filter = compression_of(source.file); filter != ARCHIVE_FILTER_NONE)
        lib.archive_read_append_filter(reader, filter);
    lib.archive_read_set_read_callback(reader, read_source);
    lib.archive_read_set_seek_callback(reader, seek_source);
    lib.archive_read_set_skip_callback(reader, skip_source);
    lib.archive_read_set_callback_data(reader, &source);
    Holds holds = Holds::unreadable;
    Budget budget;
    FileState now;
    if (state_of(log.held, now) == 0) {
        budget.longest = now.size;
        budget.left = 2 * now.size + (std::uint64_t(1) << 20);
    }
    if (lib.archive_read_open1(reader) == ARCHIVE_OK) {
        std::vector<char> buffer(chunk);
        archive_entry* entry = nullptr;
        bool damaged = false;
        bool found = false; ///< an entry holds the log: the rest only counted by name
        bool named = false; ///< an entry named as the log was seen
        // Passed over inside a compressed stream, an entry is read all the same.
        bool streamed = lib.archive_filter_count(reader) > 1;
        int result;
        while ((result = lib.archive_read_next_header(reader, &entry)) == ARCHIVE_OK ||
               result == ARCHIVE_WARN) {
            if (!checked_zip &&
                (lib.archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
                holds = Holds::misplaced;
                break;
            }
            // Two entries named as the log: which one is the log depends
            // on the reader (an extract keeps the last).
            const char* path = lib.archive_entry_pathname(entry);
            bool own_name = path != nullptr && dos_upper(last_component(path)) == entry_name;
            if (own_name && named) {
                holds = Holds::twice;
                break;
            }
            named = named || own_name;
            std::uint64_t size = std::uint64_t(lib.archive_entry_size(entry));
            bool sized = lib.archive_entry_size_is_set(entry);
            // An entry named as the log is read out of a budget of its
            // own: no other entries before it can crowd it out.
            Budget own = {budget.longest, budget.longest};
            Budget& from = own_name ? own : budget;
            if (found || lib.archive_entry_filetype(entry) != AE_IFREG ||
                (sized && (size < log.mark || size > budget.longest))) {
                if (streamed && sized && lib.archive_entry_filetype(entry) == AE_IFREG &&
                    !from.take(size)) {
                    holds = Holds::too_much;
                    break;
                }
                continue;
            }
            Holds entry_holds = entry_holds_log(lib, reader, log, buffer, from, held);
            if (entry_holds == Holds::too_much) {
                holds = entry_holds;
                break;
            }
            found = entry_holds == Holds::yes;
            damaged = damaged || entry_holds == Holds::unreadable;
        }
        // Read to its end: the log in one entry, and no other named as it;
        // no entry that is the log: it holds none; damaged or cut short on
        // the way: it cannot be told.
        if (holds == Holds::unreadable)
            holds = result != ARCHIVE_EOF ? Holds::unreadable
                    : found               ? Holds::yes
                    : damaged             ? Holds::unreadable
                                          : Holds::no;
    }
    owned.reset();
    if (source.thrown)
        std::rethrow_exception(source.thrown);
    return holds;
}

// How long the library's read may take: a minute, and a second for every
// 4 MiB of the log (an honest archive of it reads far faster).
int library_wait_ms(std::uint64_t log_size) {
    std::uint64_t ms = 60 * 1000 + log_size / (std::uint64_t(4) << 20) * 1000;
    return wait_knob("ZEV_READ_BACK_WAIT_MS", int(std::min<std::uint64_t>(ms, 24 * 3600 * 1000)));
}

// What reading a zip's records may cost: its central directory and each
// entry's local header and data descriptor, out of twice the log and 16 MiB
// (a directory of a hundred thousand entries), never more.
std::uint64_t records_budget(std::uint64_t log_size) {
    return 2 * log_size + (std::uint64_t(16) << 20);
}

// What the library's read may hold beyond what the run holds: its buffers
// and the largest dictionary an archiver uses (xz -9, 7z's ultra level),
// never the gigabytes a malformed archive can ask for.
constexpr std::uint64_t library_memory = std::uint64_t(256) << 20;

// ok when the archive holds the log; else `holds` says how not, and `why`
// why, where it is more than a bad archive.
struct Answer : Outcome {
    Holds holds = Holds::yes;
    bool stopped = false;   ///< a stop signal ended the read: why says which
    std::uint64_t held = 0; ///< when ok: how much of the log, from its start, it holds
};

Answer not_held(Holds holds, std::string why = {}, bool stopped = false) {
    Answer answer = failure<Answer>(std::move(why));
    answer.holds = holds;
    answer.stopped = stopped;
    return answer;
}

Answer held_to(std::uint64_t held) {
    Answer answer;
    answer.held = held;
    return answer;
}

Answer archive_file_holds_log(const std::string& path, const RunLog& log,
                              const std::string& entry_name) {
    FileHandle file = no_file;
    FileState state;
    if (open_for_reading(path, file) != 0)
        return not_held(Holds::unreadable);
    if (state_of(file, state) != 0 || !state.plain) {
        close_file(file);
        return not_held(Holds::unreadable);
    }
    FileState now;
    std::uint64_t log_size = state_of(log.held, now) == 0 ? now.size : 0;
    // A zip's records must agree before any entry of it is taken for the
    // log, whichever reader then reads it.
    ZipAgreement agreement = zip_agreement(file, state.size, entry_name, records_budget(log_size));
    if (!agreement.ok) {
        close_file(file);
        return not_held(agreement.too_much ? Holds::too_much : Holds::unreadable, agreement.why);
    }
    std::uint64_t held = 0;
    if (zip_holds_log_in_pieces(file, state.size, log, held)) {
        close_file(file);
        return held_to(held);
    }
    // Loaded here, not in the read apart, so that why it cannot be is told.
    std::string why;
    const ArchiveLibrary* library = archive_library(why);
    if (!library) {
        close_file(file);
        return not_held(Holds::unreadable, why);
    }
    Apart apart = run_apart(
        [&] {
            std::uint64_t holds = std::uint64_t(library_holds_log(*library, file, state.size, log,
                                                                  entry_name, agreement.zip, held));
            return held << 3 | holds;
        },
        library_memory, library_wait_ms(log_size));
    close_file(file);
    if (apart.stopped_by != 0)
        return not_held(Holds::unreadable, apart.why, true);
    if (!apart.ok)
        return not_held(Holds::unreadable, apart.why);
    switch (Holds holds = Holds(apart.value & 7)) {
    case Holds::yes:
        return held_to(apart.value >> 3);
    case Holds::twice:
        return not_held(Holds::unreadable, "two entries named " + entry_name);
    case Holds::misplaced:
        return not_held(Holds::unreadable,
                        "its central directory is not where its end record says");
    default:
        return not_held(holds);
    }
}

} // namespace

std::vector<FoundArchive> look_for_archives(std::string_view name) {
    HOST_ENTRY();
    std::string upper = dos_upper(name);
    std::vector<FoundArchive> found;
    std::vector<std::string> names = directory_names(".");
    std::sort(names.begin(), names.end());
    for (const std::string& entry : names) {
        FileState state;
        if (!named_as_archive(entry, upper) || state_of_path(entry, state) != 0)
            continue;
        found.push_back({entry, state.identity, state.size, state.modified});
    }
    return found;
}

Outcome archive_holds_log(std::string_view name, const std::vector<FoundArchive>& before,
                          RunLog& log, std::string_view entry) {
    HOST_ENTRY();
    std::string unreadable;
    std::string without_log;
    std::string too_much;
    for (const FoundArchive& file : look_for_archives(name)) {
        if (std::find(before.begin(), before.end(), file) != before.end())
            continue; // as it was before the archiver ran
        Answer answer = archive_file_holds_log(file.name, log, std::string(entry));
        if (answer.stopped)
            return failure(answer.why);
        switch (answer.holds) {
        case Holds::yes:
            log.archived_to = std::max(log.mark, answer.held);
            log.archive_file = file.name;
            return {};
        case Holds::no:
            if (without_log.empty())
                without_log = file.name;
            break;
        case Holds::unreadable:
        case Holds::twice: // told apart, and said why, before they come here
        case Holds::misplaced:
            if (unreadable.empty())
                unreadable = file.name + (answer.why.empty() ? "" : ": " + answer.why);
            break;
        case Holds::too_much:
            if (too_much.empty())
                too_much = file.name;
            break;
        }
    }
    if (!without_log.empty())
        return failure(without_log + " does not hold " + std::string(entry));
    if (!unreadable.empty())
        return failure("cannot read " + unreadable);
    if (!too_much.empty())
        return failure("cannot read " + too_much + ": more than it could hold of the log");
    return failure("no archive " + std::string(name) + " was made");
}

bool built_in_archiver(std::string_view command) {
    HOST_ENTRY();
    std::vector<std::string> words = split_words(command);
    if (words.empty() || !names_pkzip(words[0]))
        return false;
    std::string program = find_program(words[0]);
    if (is_built_in_pkzip(program))
        return true;
    // The stand-in interpreter runs its own when no PKZIP is installed;
    // another interpreter finds what it finds.
    return program.empty() && !own_interpreter();
}

bool zip_takes_log(std::string_view name, std::string_view log_name) {
    HOST_ENTRY();
    // The zip as the built-in PKZIP finds it.
    HostFile zip = find_dos_file(std::string(name) + ".ZIP", true);
    FileState there;
    if (!zip.ok || !zip.exists || state_of_path(zip.path, there) != 0)
        return true; // a new archive
    if (!there.plain || there.links > 1 || !there.has_owner)
        return true;
    // A log this run is still to make holds nothing but ZEV's own note;
    // a name that leads nowhere ends the run before any archive.
    HostFile log = runlog::find_run_log(log_name);
    FileState facts;
    if (!log.ok || !log.exists || state_of_path(log.path, facts) != 0)
        return true;
    NewArchive made{.mode = new_file_mode()};
    made_with(made, facts.mode, facts.has_owner, facts.owner, facts.group);
    return owned_as_new({there.mode, true, there.owner, there.group}, made);
}
