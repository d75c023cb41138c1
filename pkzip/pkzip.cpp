// The built-in PKZIP, the same on every host: its options, the archive's
// name, entries that never replace one another, and the writing through
// libzip. What touches the system comes from the backend (pkzip_host.h).
#include "pkzip/pkzip.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "dos/dos_name.h"
#include "host/backend.h"
#include "pkzip/archive_source.h"
#include "pkzip/deflated_source.h"
#include "pkzip/existing_zip.h"
#include "pkzip/parallel_deflate.h"
#include "pkzip/pkzip_host.h"

namespace {

// Ctrl-C while the archive is written: libzip cancels and removes its
// temporary file; then the signal ends the program as it would have.
int cancel_on_signal(zip_t*, void*) {
    return stop_requested();
}

struct Member {
    std::string path;  ///< on the host
    std::string entry; ///< the DOS base name it is stored under
    zip_uint64_t size;
    FileHandle held = no_file; ///< the run's log: ZEV's own hold on it
    FileFacts facts{};
};

void say(const std::string& line) {
    std::string text = line + "\r\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// On the screen, and on standard error too where that is elsewhere: a
// scheduler's mail often holds standard error alone.
int refuse(const std::string& why) {
    say("PKZIP: " + why);
    if (!error_output_on_screen())
        write_error_output("PKZIP: " + why);
    return 1;
}

// The archive's host path: the DOS name with .ZIP added when its last
// component has no extension (even when a file of the bare name exists),
// found or to be made as DOS would.
bool archive_path(const std::string& name, std::string& path) {
    std::string dos = name;
    if (last_component(name).find('.') == std::string::npos)
        dos += ".ZIP";
    HostFile file = find_dos_file(dos, true);
    path = file.path;
    return file.ok;
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int more = c < 0x80                 ? 0
                   : c >= 0xC2 && c <= 0xDF ? 1
                   : c >= 0xE0 && c <= 0xEF ? 2
                   : c >= 0xF0 && c <= 0xF4 ? 3
                                            : -1;
        if (more < 0 || text.size() - i - 1 < std::size_t(more))
            return false;
        for (; more > 0; --more)
            if ((static_cast<unsigned char>(text[++i]) & 0xC0) != 0x80)
                return false;
    }
    return true;
}

// A name not yet in the archive: ACT.LOG, then ACT~2.LOG, ACT~3.LOG, ...
// Taken in any case and in any folder (an earlier act.log, or logs/ACT.LOG):
// the read-back refuses a zip with two entries named as the log, and one
// extracted on a DOS or Windows disk would keep only one of them.
// The base is cut to make room for the tag at a character's start: never
// through a UTF-8 character, which would leave a name in no script.
std::string free_entry(zip_t* archive, const std::string& name) {
    auto taken = [&](const std::string& candidate) {
        return zip_name_locate(archive, candidate.c_str(), ZIP_FL_NOCASE | ZIP_FL_NODIR) >= 0;
    };
    if (!taken(name))
        return name;
    std::size_t dot = name.rfind('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    bool utf8 = is_utf8(base);
    for (int n = 2;; ++n) {
        std::string tag = "~" + std::to_string(n);
        std::size_t cut = base.size() + tag.size() > 8 ? 8 - tag.size() : base.size();
        while (utf8 && cut > 0 && cut < base.size() &&
               (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        std::string stem = base.substr(0, cut);
        std::string candidate = stem + tag + ext;
        if (!taken(candidate))
            return candidate;
    }
}

// A name beyond ASCII is stored as UTF-8, with the zip format's flag,
// when it is valid UTF-8; otherwise as code page 437.
zip_flags_t name_encoding(const std::string& name) {
    bool ascii = true;
    for (char c : name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    return !ascii && is_utf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
}

// On a terminal, a file of a few megabytes shows how far it has got, on
// one line updated in place. Redirected, nothing extra is printed.
constexpr zip_uint64_t progress_from = 4 * 1024 * 1024;

struct Progress {
    std::string label; ///< "  Deflating: ACT.LOG"; empty when none is shown
    int percent = -1;
    bool shown = false;
    // libzip counts data deflated on every core as it comes out, against
    // the file's size: for those, the share of the files read counts.
    bool counted = false;
    std::uint64_t taken = 0; ///< deflated so far of the files deflated on every core
    std::uint64_t total = 0; ///< of all the files
};

Progress progress_for(const std::vector<Member>& members, zip_int32_t method) {
    Progress progress;
    if (!output_is_terminal())
        return progress;
    zip_uint64_t total = 0;
    for (const Member& member : members)
        total += member.size; // as found when it was named
    progress.total = total;
    if (total >= progress_from && !members.empty())
        progress.label = std::string(method == ZIP_CM_STORE ? "  Storing: " : "  Deflating: ") +
                         members.front().entry;
    return progress;
}

void show_progress(zip_t*, double done, void* state) {
    Progress& progress = *static_cast<Progress*>(state);
    if (progress.counted && done < 1 && progress.total > 0)
        done = std::min(1.0, double(progress.taken) / double(progress.total));
    int percent = int(done * 100);
    if (percent == progress.percent)
        return;
    progress.percent = percent;
    progress.shown = true;
    char figure[8];
    std::snprintf(figure, sizeof figure, "%3d%%", percent);
    std::string line = "\r" + progress.label + "  " + figure;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// libzip decides before the data whether the entry needs zip64, from its
// size: beyond 4293656963 bytes, the most zlib may make of 4 GiB. The
// blocks' stream is not known to stay under zlib's bound for data that
// does not deflate, so a file just under that size is left to libzip's
// own deflate.
bool zip64_unsure(zip_uint64_t size) {
    constexpr zip_uint64_t most_without_zip64 = 4293656963u;
    return size <= most_without_zip64 && size > most_without_zip64 - 64 * 1024 * 1024;
}

// Each file is deflated by libdeflate in blocks, on as many workers as it
// has blocks, up to the cores ZEV may use; 0 when it is left to libzip's
// own deflate. ZEV_PKZIP_WORKERS, a knob for tests and benchmarks, sets the
// number of workers (0: libzip's own deflate).
unsigned workers_for(zip_uint64_t size) {
    if (zip64_unsure(size))
        return 0;
    if (const char* knob = std::getenv("ZEV_PKZIP_WORKERS")) {
        char* end;
        unsigned long workers = std::strtoul(knob, &end, 10);
        if (*knob != '\0' && *end == '\0')
            return unsigned(std::min(workers, 1024ul));
    }
    zip_uint64_t blocks = size / deflate_block_size_for(size) + 1;
    return unsigned(std::min<zip_uint64_t>(usable_cores(), blocks));
}

} // namespace

int stand_in_pkzip(const std::vector<std::string>& args) {
    // Its progress lines are not worth the archive: a broken output is
    // ignored. A file size limit fails the write, which is cleaned up.
    survive_output_faults();
    zip_int32_t method = ZIP_CM_DEFLATE;
    // The normal level (-en): libdeflate's lowest whose archive of every
    // kind of log measured is below 0.99 of zip's.
    constexpr zip_uint32_t normal_level = 7;
    zip_uint32_t level = normal_level;
    std::size_t i = 1;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        std::string option = dos_lower(args[i]);
        if (option == "-e0")
            method = ZIP_CM_STORE;
        else if (option == "-es")
            level = 1;
        else if (option == "-ef")
            level = 3;
        else if (option == "-en")
            level = normal_level;
        else if (option == "-ex")
            level = 9;
        else
            return refuse("unknown option " + args[i]);
    }
    if (args.size() < i + 2)
        return refuse("usage: PKZIP [-e0|-es|-ef|-en|-ex] ZIPFILE FILE...");

    std::string zip_path;
    if (!archive_path(args[i], zip_path))
        return refuse("bad archive name " + args[i]);
    // An archive there must be a plain file with one name: a link, FIFO or
    // second name would have ZEV read or write another file.
    FileState named;
    if (state_of_path(zip_path, named) == 0 && (!named.plain || named.links > 1))
        return refuse(zip_path + " is not a plain file (a link, FIFO or hard link)");
    if (file_facts(zip_path).read_only)
        return refuse("Access denied: " + zip_path);
    std::vector<Member> members;
    NewArchive made;
    made.mode = new_file_mode();
    for (++i; i < args.size(); ++i) {
        std::string path = args[i];
        // The run's log is the file ZEV holds, not what its name leads to.
        bool held = held_log_member.file != no_file && path == held_log_member.word;
        FileFacts facts = held ? file_facts_of(held_log_member.file) : file_facts(path);
        if (!facts.regular && !held) {
            HostFile file = find_dos_file(path, false);
            facts = file.ok ? file_facts(file.path) : FileFacts();
            if (!facts.regular)
                return refuse("file not found: " + args[i]);
            path = file.path;
        }
        if (!facts.regular)
            return refuse("cannot read " + args[i]);
        members.push_back({path, dos_upper(last_component(path)), facts.size,
                           held ? held_log_member.file : no_file, facts});
        made_with(made, facts.mode, facts.has_owner, facts.uid, facts.gid);
    }

    ExistingZip there = open_existing_zip(zip_path);
    if (!there.ok)
        return refuse(there.why);
    // In ZEV's run, the log goes only into a day's zip that is its own
    // archive's: ZEV chose the name by the same rule, and the zip may have
    // changed since. Run on its own, PKZIP adds as any archiver does.
    bool in_run = std::any_of(members.begin(), members.end(),
                              [](const Member& member) { return member.held != no_file; });
    if (in_run && there.file != no_file &&
        !owned_as_new({there.facts.mode, there.facts.has_owner, there.facts.uid, there.facts.gid},
                      made)) {
        close_archive_file(there.file);
        return refuse("not added to " + zip_path + ": another owner's, or open to more than " +
                      members.front().entry);
    }

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* file = archive_file_source(zip_path, made, std::move(there), &error);
    zip_t* archive = file ? zip_open_from_source(file, ZIP_CREATE, &error) : nullptr;
    if (!archive) {
        if (file)
            zip_source_free(file);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return refuse("cannot open " + zip_path + ": " + text);
    }
    zip_error_fini(&error);
    Progress progress = progress_for(members, method);
    for (const Member& member : members) {
        // The file is read only when the archive is written, a block at a time.
        zip_source_t* source =
            member.held != no_file
                ? held_file_source(member.held, member.facts, zip_get_error(archive))
                : zip_source_file(archive, member.path.c_str(), 0, -1);
        unsigned workers = method == ZIP_CM_DEFLATE ? workers_for(member.size) : 0;
        if (source && workers > 0) {
            zip_source_t* deflated =
                deflated_source(archive, source, int(level), workers,
                                deflate_block_size_for(member.size), &progress.taken);
            progress.counted = true;
            if (!deflated)
                zip_source_free(source);
            source = deflated;
        }
        std::string entry = free_entry(archive, member.entry);
        zip_int64_t index =
            source ? zip_file_add(archive, entry.c_str(), source, name_encoding(entry)) : -1;
        if (index < 0) {
            if (source)
                zip_source_free(source);
            std::string why = zip_strerror(archive);
            zip_discard(archive);
            return refuse("cannot add " + member.path + ": " + why);
        }
        zip_set_file_compression(archive, zip_uint64_t(index), method, level);
        say("  Adding: " + entry + (method == ZIP_CM_STORE ? "  (storing)" : "  (deflating)"));
    }
    // The archive is written through a temporary file, synced and renamed:
    // the old archive stays whole until the new one is on the disk.
    note_stop_signals();
    zip_register_cancel_callback_with_state(archive, cancel_on_signal, nullptr, nullptr);
    // Counted progress needs libzip's calls more often than it moves.
    if (!progress.label.empty())
        zip_register_progress_callback_with_state(archive, progress.counted ? 0.0005 : 0.01,
                                                  show_progress, nullptr, &progress);
    bool written = zip_close(archive) == 0;
    std::string why;
    if (!written) {
        why = zip_strerror(archive);
        zip_discard(archive);
    }
    end_stop_noting();
    if (stop_requested()) {
        obey_stop(); // cancelled, or too late to cancel: the archive is whole
        return refuse("stopped by Ctrl-C: " + zip_path);
    }
    if (!written)
        return refuse("cannot write " + zip_path + ": " + why);
    if (progress.shown)
        say("");
    say("PKZIP: " + last_component(zip_path) + " done.");
    return 0;
}
