// The test-only backend: the calls of host/backend.h and the services of
// host/host.h that a backend keeps, over an in-memory file system. Its
// file calls keep the contracts of the POSIX ones (host/posix/files.cpp,
// host/posix/run_log.cpp): names that lead to files, files that live on
// while open, writes that stop part way on a full disk.
#include "tests/fake_host.h"

#include <algorithm>

#include "dos/dos_name.h"
#include "dos/first_line.h"
#include "host/host.h"
#include "host/interpreter/interpreter.h"
#include "host/names/dos_files.h"
#include "pkzip/pkzip_host.h"

namespace {

// One global host holds the whole fake system: names map to shared FakeFile objects, and handles
// hold references to the same objects. Backend operations mostly enter through call() or event(),
// which count the step, may kill the run there and let the board act, before the operation looks
// at any name or handle. A test calls reset_fake_host() first, sets files up with helpers that
// skip that counting, and drives the code under test through run_to_end(), which turns the
// exceptions that end a run into a plain result.
FakeHost host;
// Never reset, so that nothing a test kept of an earlier one matches.
std::uint64_t machine = 0;
std::uint64_t next_index = 0;
// Handles count on over resets and are not reused, so one that was closed, or kept from an earlier
// test, finds no entry in host.handles and gives bad_handle.
FileHandle next_handle = 100;

// console_put_line looks for this text in each line: what stands before it becomes the fatal
// report that end_process hands out with status 1.
const std::string fatal_marker = " in module ZEV      at address ";

// The fake system's errors.
constexpr SysError no_such = 1;
constexpr SysError already_there = 2;
constexpr SysError access_denied = 3;
constexpr SysError locked_by_other = 4;
constexpr SysError disk_full = 5;
constexpr SysError bad_handle = 6;
constexpr SysError io_error = 7;

// Takes the values in order, but the last one stays and repeats: "a", "b" gives a, b, b and so on.
// The list must not be empty, as front() has no answer then.
std::string next(std::vector<std::string>& values) {
    std::string value = values.front();
    if (values.size() > 1)
        values.erase(values.begin());
    return value;
}

// Each call into the backend: the board may act first, and the run may be
// killed there.
void call(const std::string& step) {
    // Counting starts at 1, so a kill_at of 3 lets two calls finish and stops the third before it
    // has any effect; 0 kills nowhere.
    ++host.calls;
    if (host.kill_at != 0 && host.calls == host.kill_at) {
        host.handles.clear(); // the system closes a dead process's files
        host.signals_held = false;
        throw RunKilled{};
    }
    // The board acts before the operation reads any state. Callers must therefore look names and
    // handles up after call(), or they would miss what the board has just changed.
    if (host.board)
        host.board(step);
}

// Recorded only after call() returns, so a step at which the run was killed does not show in
// host.events.
void event(const std::string& what) {
    call(what);
    host.events.push_back(what);
}

std::shared_ptr<FakeFile> new_file(FakeFile::Kind kind) {
    auto file = std::make_shared<FakeFile>();
    file->kind = kind;
    file->index = ++next_index;
    return file;
}

bool directory_exists(const std::string& dir) {
    auto found = host.names.find(dir);
    return found != host.names.end() && found->second->kind == FakeFile::directory;
}

// Makes the parents of the path, not the path itself, going up until a name is there already or a
// path is its own directory, which ends the recursion at the top.
void make_directories(const std::string& path) {
    std::string dir = directory_of(path);
    if (dir == path || host.names.count(dir))
        return;
    make_directories(dir);
    host.names[dir] = new_file(FakeFile::directory);
}

// How many of `count` bytes written at `at` the disk has room for; the
// room they take is taken.
std::size_t take_room(FakeFile& file, std::uint64_t at, std::size_t count) {
    // Room already allocated to the file costs nothing. With 100 bytes allocated and 50 left on
    // the disk, writing 100 at 80 has its limit at 150: 70 bytes fit, the allocation becomes 150
    // and the disk has 0 left. An unset disk_room means no limit.
    std::size_t fit = count;
    if (host.disk_room) {
        std::uint64_t limit = file.allocated + *host.disk_room;
        fit = std::size_t(std::min<std::uint64_t>(count, limit > at ? limit - at : 0));
    }
    std::uint64_t allocated = std::max<std::uint64_t>(file.allocated, at + fit);
    if (host.disk_room)
        *host.disk_room -= allocated - file.allocated;
    file.allocated = allocated;
    return fit;
}

// Writes at `at` as far as the disk has room: how much got there.
std::size_t write_bytes(FakeFile& file, std::uint64_t at, std::string_view data) {
    std::size_t fit = take_room(file, at, data.size());
    ++file.writes;
    // A write past the end leaves a gap of zeros, as a sparse write does. This must come before
    // the replace, which throws when its position lies beyond the string.
    if (file.bytes.size() < at)
        file.bytes.resize(at, '\0');
    // Overwrites what is there and appends the rest: 5 bytes at 8 in a file of 10 replace 2 and
    // make it 13 long.
    file.bytes.replace(std::size_t(at), std::min<std::size_t>(fit, file.bytes.size() - at),
                       data.substr(0, fit));
    return fit;
}

OpenFile* open_file(FileHandle file) {
    auto found = host.handles.find(file);
    return found == host.handles.end() ? nullptr : &found->second;
}

// The handle shares ownership of the file, so the bytes stay readable after the file's last name
// is removed.
FileHandle new_handle(std::shared_ptr<FakeFile> file, bool write) {
    FileHandle handle = next_handle++;
    host.handles[handle] = {std::move(file), write};
    return handle;
}

void fill(const FakeFile& file, FileState& state) {
    state.identity = {machine, file.index};
    state.size = file.bytes.size();
    state.plain = file.kind == FakeFile::plain;
    state.writable = !file.read_only;
    // The count of writes stands for the time of modification, so two states differ after any
    // write, however fast the test runs.
    state.modified = std::int64_t(file.writes);
    state.allocated = state.size; // no holes
    // The sysop's files are root's; the board's user is bbs (1000).
    state.has_owner = true;
    // Any owner other than "bbs" reads as 0, the "zev" that create_new sets included.
    state.owner = state.group = file.owner == "bbs" ? 1000 : 0;
    state.mode = file.mode;
    // Links are counted by looking for this very object under all names, so a file removed while
    // open reports 0 and one given a second name by link_name reports 2.
    state.links = 0;
    for (const auto& [name, named] : host.names)
        if (named.get() == &file)
            ++state.links;
}

} // namespace

FakeHost& fake_host() {
    return host;
}

// Drops files, handles, hooks and settings together. The "." entry has to be put back, because
// open_log, create_new and find_dos_file refuse a name whose directory is not in host.names.
void reset_fake_host() {
    host = FakeHost();
    ++machine;
    host.names["."] = new_file(FakeFile::directory);
}

// Status -9 is a run killed by kill_at, and -1 one that came back without calling end_process;
// otherwise the result is what end_process threw.
RunEnded run_to_end(const std::function<void()>& run) {
    try {
        run();
    } catch (const RunEnded& end) {
        return end;
    } catch (const RunKilled&) {
        return {-9, "killed"};
    }
    return {-1, "returned"};
}

// Sets the bytes in place when the name exists, so handles already open see the new content. It
// takes nothing from disk_room, is no counted call and does not wake the board.
void put_file(const std::string& path, std::string_view bytes) {
    auto found = host.names.find(path);
    if (found == host.names.end()) {
        make_directories(path);
        found = host.names.emplace(path, new_file(FakeFile::plain)).first;
    }
    found->second->bytes = bytes;
    ++found->second->writes;
    found->second->allocated = std::max<std::uint64_t>(found->second->allocated, bytes.size());
}

std::optional<std::string> file_at(const std::string& path) {
    auto found = host.names.find(path);
    if (found == host.names.end())
        return std::nullopt;
    return found->second->bytes;
}

std::shared_ptr<FakeFile> file_named(const std::string& path) {
    auto found = host.names.find(path);
    return found == host.names.end() ? nullptr : found->second;
}

// Direct entries only. The test against dir itself keeps out a directory that is its own parent.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& [path, file] : host.names)
        if (path != dir && directory_of(path) == dir)
            names.push_back(last_component(path));
    std::sort(names.begin(), names.end());
    return names;
}

// Goes through write_bytes, so on a full disk the board's text is cut short without any error
// being told.
void board_append(const std::string& path, std::string_view text) {
    if (!host.names.count(path))
        put_file(path, "");
    append_to(*host.names[path], text);
}

void append_to(FakeFile& file, std::string_view text) {
    write_bytes(file, file.bytes.size(), text);
}

// The writer is tied to the file the name leads to now, and stays with it through renames. With
// probes above 0 it lets go after that many probes have seen it; with 0 it holds on.
void hold_open(const std::string& path, const std::string& holder, int probes) {
    host.writers.push_back({holder, file_named(path), probes});
}

// ---- The host services a backend keeps ----

void host_start(int, char**) {}

std::string typed_tail() {
    std::size_t start = host.tail.find_first_not_of(' ');
    return start == std::string::npos ? "" : host.tail.substr(start);
}

Text command_tail() {
    HOST_ENTRY();
    return dos_upper(typed_tail());
}

void clear_screen() {
    HOST_ENTRY();
    // Put in the list directly and not by event(), so it neither moves the call count that kill_at
    // is measured against nor wakes the board.
    host.events.push_back("clear");
}

void console_line(std::string_view text) {
    HOST_ENTRY();
    console_put_line(text);
}

// Neither host's name, so that a test tells the host's name from a fixed one.
const std::string_view program_name = "FAKEZEV";

void host_message(std::string_view text) {
    HOST_ENTRY();
    host.events.push_back("message " + std::string(text));
}

Text date_text() {
    HOST_ENTRY();
    return next(host.dates);
}

Text time_text() {
    HOST_ENTRY();
    return next(host.times);
}

// The checks rely on fatal_stop not returning, since the file is used right after the test for
// null. An empty file ends in "Input past end of file", as does one whose scan sets past_end.
Text read_first_line(std::string_view name) {
    HOST_ENTRY();
    event("read " + std::string(name));
    std::shared_ptr<FakeFile> file = file_named(std::string(name));
    if (!file)
        fatal_stop("File not found");
    if (file->kind != FakeFile::plain)
        fatal_stop("Path/File access error");
    FirstLineScan scan;
    scan.lf_ends_line = true;
    scan_first_line(scan, file->bytes);
    if (!scan.any_byte || scan.past_end)
        fatal_stop("Input past end of file");
    return scan.text;
}

// The stand-in interpreter's DEL of the run's log is the shared
// delete_run_log; the other interpreter's DEL just removes the name.
Outcome run_command(std::string_view text, const RunLog* log) {
    HOST_ENTRY();
    // Tested before the event, so a command of 125 characters stops the run and leaves no "run"
    // entry, while one of 124 goes on.
    if (text.size() > 124)
        fatal_stop("Illegal function call");
    event("run " + std::string(text));
    std::vector<std::string> words;
    // Splits at spaces and drops empty pieces, so several spaces in a row count as one; the min
    // turns "no more spaces" into the end of the text.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (!words.empty() && dos_upper(words[0]) == "DEL") {
        if (host.delete_stops)
            fatal_stop("Out of memory");
        if (words.size() != 2) {
            console_put_line("Too many parameters");
            return failure("too many parameters");
        }
        HostFile file = find_dos_file(words[1], false);
        // Success is returned here even when delete_removes is off or the file is missing, so a
        // caller learns whether the file is gone only by looking for it.
        if (host.own_interpreter) {
            if (file.exists && host.delete_removes)
                remove_name(file.path);
            return {};
        }
        Outcome refused;
        // The log's own word is tested before file.exists, so the log is deleted through what the
        // RunLog knows of it and not through the name lookup.
        if (log != nullptr && words[1] == log->word)
            refused = delete_run_log(*log);
        else if (!file.exists)
            refused = failure("file not found", "File not found");
        else
            remove_name(file.path);
        if (!refused.ok)
            console_put_line(refused.message);
        return refused;
    }
    bool ok = true;
    // Each result serves one command and is then dropped; with none left, commands succeed. A
    // failed command returns before anything is archived.
    if (!host.command_results.empty()) {
        ok = host.command_results.front();
        host.command_results.erase(host.command_results.begin());
    }
    if (!ok)
        return failure("exit status 1");
    // The archiver took the log as it was.
    if (words.size() >= 3) {
        // ARCHIVER [OPTIONS] ARCHIVE LOG
        const std::string& archive = words[words.size() - 2];
        // The last word is the log and the one before it the archive, so options may stand
        // between: "ARC -a OUT LOG" archives LOG to OUT.
        HostFile file = find_dos_file(words.back(), false);
        std::string path = log != nullptr && words.back() == log->word ? log->path : file.path;
        std::string bytes = file_at(path).value_or("");
        // The bytes are copied at this moment, so a test can tell what the archiver saw from what
        // was added later. A log that is missing is kept as empty bytes.
        host.archives.emplace_back(archive, bytes);
        std::string made = archive + ".TAR";
        if (host.archiver_makes == "log")
            put_file(made, tar_holding(last_component(path), bytes));
        else if (host.archiver_makes == "other")
            put_file(made, tar_holding(last_component(path), "other lines\r\n"));
        else if (host.archiver_makes == "garbage")
            put_file(made, "no archive at all");
    }
    return {};
}

// What the stand-in interpreter takes from a backend: programs by their
// word alone, files as the fake file system has them.
std::string find_program(const std::string& word) {
    // The word must match exactly, case included; an empty result means that no such program is
    // known.
    bool known = std::find(host.programs.begin(), host.programs.end(), word) != host.programs.end();
    return known ? word : std::string();
}

bool host_path_exists(const std::string& path) {
    return host.names.count(path) != 0;
}

// A missing name and a directory get the same refusal. On success the name goes through
// remove_name, so it counts as a call and shows as an event.
Outcome delete_plain_file(const std::string& path) {
    std::shared_ptr<FakeFile> file = file_named(path);
    if (!file || file->kind != FakeFile::plain)
        return failure("not a regular file", "Access denied");
    remove_name(path);
    return {};
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
    event("program " + program);
    std::vector<std::string> run = {program};
    run.insert(run.end(), args.begin(), args.end());
    host.program_runs.push_back(run);
    return {};
}

SysError sync_path(const std::string&) {
    event("sync");
    return host.sync_fails ? io_error : 0;
}

// ---- What the shared code takes from a backend ----

void note_caller(const void*) {}

// A fixed address keeps fatal reports the same from run to run.
std::string caller_address() {
    return "0000:0000";
}

void console_put_line(std::string_view text) {
    host.console.emplace_back(text);
    // A line "Disk full in module ZEV      at address 0000:0000" leaves "Disk full" as the report.
    std::size_t at = text.find(fatal_marker);
    if (at != std::string_view::npos)
        host.fatal_report = text.substr(0, at);
}

void console_key_prompt() {}
void console_restore() {}

void release_turn() {
    host.events.push_back("let go");
}

// No spare turn's file is ever there, and none is made.
SysError try_spare_turn(const std::string& dir, bool make, bool& taken) {
    if (make)
        event("spare turn " + dir);
    taken = true;
    return 0;
}

void release_spare_turn(const std::string&) {}

// The read-back on one core: the fake's archives are read in one stream.
unsigned usable_cores() {
    return 1;
}

bool error_output_on_screen() {
    return host.error_on_screen;
}

void write_error_output(std::string_view line) {
    host.error_output.emplace_back(line);
}

// Throws instead of exiting, so that the test process lives on and run_to_end gets the status.
// Only status 1 carries the fatal report.
void end_process(int status) {
    throw RunEnded{status, status == 1 ? host.fatal_report : ""};
}

// The fake's names are DOS paths.
char path_separator() {
    return '\\';
}

// A DOS name is its host path as given; the DOS shape gives its errors and
// its completed name (against C:\BBS).
HostFile find_dos_file(std::string_view name, bool create) {
    // Refuses in order: a bad DOS shape, a missing directory, then a missing file unless create is
    // set. In the last two cases dos and path are filled in all the same, so a caller can still
    // name the file it did not find.
    HostFile file;
    DosPath dos = shape_dos_name(name, "/bbs");
    if (!dos.error.empty())
        return failure<HostFile>({}, dos.error);
    file.dos = dos.full;
    file.path = std::string(name);
    if (!directory_exists(directory_of(file.path))) {
        file.ok = false;
        file.message = "Path not found";
        return file;
    }
    file.exists = host.names.count(file.path) != 0;
    if (!file.exists && !create) {
        file.ok = false;
        file.message = "File not found";
    }
    return file;
}

// Names in the current directory are stored bare, hence no "./" in front when dir is ".".
std::string host_entry(const std::string& dir, const std::string& name) {
    call("entry " + name);
    return host.names.count(dir == "." ? name : dir + "/" + name) ? name : std::string();
}

// An error without its own case depends on the work at hand: access_denied gives "Path/File access
// error" when appending and "Device I/O error" otherwise.
const char* dos_message(SysError error, bool appending) {
    switch (error) {
    case no_such:
        return "File not found";
    case locked_by_other:
        return "Permission denied";
    case disk_full:
        return "Disk full";
    case bad_handle:
        return "Bad file name or number";
    default:
        return appending ? "Path/File access error" : "Device I/O error";
    }
}

std::string system_reason(SysError error) {
    switch (error) {
    case no_such:
        return "No such file or directory";
    case already_there:
        return "File exists";
    case access_denied:
        return "Permission denied";
    case locked_by_other:
        return "Resource temporarily unavailable";
    case disk_full:
        return "No space left on device";
    case bad_handle:
        return "Bad file descriptor";
    case io_error:
        return "Input/output error";
    default:
        return "Unknown error " + std::to_string(error);
    }
}

SysError state_of(FileHandle file, FileState& state) {
    call("state");
    OpenFile* open = open_file(file);
    if (!open)
        return bad_handle;
    fill(*open->file, state);
    return 0;
}

SysError state_of_path(const std::string& path, FileState& state) {
    call("state " + path);
    std::shared_ptr<FakeFile> found = file_named(path);
    if (!found)
        return no_such;
    fill(*found, state);
    return 0;
}

// The lookup follows the event, so the board can replace or remove the file just before it is
// opened. created is cleared first and so is false on every failure.
SysError open_log(const std::string& path, bool create, FileHandle& file, bool& created) {
    event("open " + path);
    created = false;
    std::shared_ptr<FakeFile> found = file_named(path);
    if (!found) {
        if (!create || !directory_exists(directory_of(path)))
            return no_such;
        found = new_file(FakeFile::plain);
        found->mode = 0666;
        host.names[path] = found;
        created = true;
    }
    if (found->kind != FakeFile::plain) // a directory or FIFO is no log
        return access_denied;
    file = new_handle(found, true);
    return 0;
}

// Any entry under the name refuses it, a directory too, as O_CREAT with O_EXCL does; an existing
// file is not touched.
SysError create_new(const std::string& path, FileHandle& file) {
    event("create " + path);
    if (host.names.count(path))
        return already_there;
    if (!directory_exists(directory_of(path)))
        return no_such;
    std::shared_ptr<FakeFile> made = new_file(FakeFile::plain);
    made->mode = 0600;
    made->owner = "zev";
    host.names[path] = made;
    file = new_handle(made, true);
    return 0;
}

SysError open_for_reading(const std::string& path, FileHandle& file) {
    call("open for reading " + path);
    std::shared_ptr<FakeFile> found = file_named(path);
    if (!found)
        return no_such;
    file = new_handle(found, false);
    return 0;
}

// Works from the open file and not from a name, so it reaches the same file after a rename or
// removal. The new handle cannot write.
SysError reopen_for_reading(FileHandle file, FileHandle& reading) {
    call("reopen");
    OpenFile* open = open_file(file);
    if (!open)
        return bad_handle;
    reading = new_handle(open->file, false);
    return 0;
}

SysError check_unlocked(FileHandle file) {
    call("check lock");
    OpenFile* open = open_file(file);
    if (!open)
        return bad_handle;
    return open->file->locked ? locked_by_other : 0;
}

SysError read_at(FileHandle file, std::uint64_t at, char* data, std::size_t count,
                 std::size_t& got) {
    call("read");
    OpenFile* open = open_file(file);
    if (!open)
        return bad_handle;
    const std::string& bytes = open->file->bytes;
    // Reading at 8 in a file of 10 with room for 5 gets 2 bytes; at or past the end it gets 0,
    // which is success and not an error.
    got = at >= bytes.size() ? 0 : std::min<std::size_t>(count, bytes.size() - at);
    // The offset falls back to 0 when nothing is read, so that no pointer beyond the string's data
    // is formed.
    std::copy_n(bytes.data() + (got ? at : 0), got, data);
    return 0;
}

SysError write_at(FileHandle file, std::uint64_t at, std::string_view data, std::uint64_t& end,
                  std::size_t& wrote) {
    call("write");
    OpenFile* open = open_file(file);
    if (!open || !open->write)
        return bad_handle;
    FakeFile& target = *open->file;
    // The end is taken after call(), so what the board appended at this very step is kept and the
    // data lands behind it.
    std::uint64_t from = at == at_end ? target.bytes.size() : at;
    wrote = write_bytes(target, from, data);
    end = from + wrote;
    // A write that stops part way leaves its bytes in the file: with room for 4 of 10, wrote is 4
    // and the result is disk_full, so the caller has to cut them off if it wants none.
    return wrote < data.size() ? disk_full : 0;
}

SysError reserve(FileHandle file, std::uint64_t at, std::uint64_t count) {
    call("reserve");
    OpenFile* open = open_file(file);
    if (!open)
        return bad_handle;
    // Success without anything reserved: a later write can then still meet a full disk.
    if (!host.reserve_works)
        return 0;
    // As fallocate: what is allocated already in the range takes no room.
    FakeFile& target = *open->file;
    // With 100 allocated, reserving 50 at 80 needs only 30 more. It is all or nothing, and the
    // file's size stays as it was; later writes within the allocation cost no room.
    std::uint64_t from = std::max(target.allocated, at);
    std::uint64_t need = at + count > from ? at + count - from : 0;
    if (host.disk_room && need > *host.disk_room)
        return disk_full;
    if (host.disk_room)
        *host.disk_room -= need;
    target.allocated = std::max(target.allocated, at + count);
    return 0;
}

SysError cut_to(FileHandle file, std::uint64_t size) {
    call("cut");
    OpenFile* open = open_file(file);
    if (!open || !open->write)
        return bad_handle;
    FakeFile& target = *open->file;
    target.bytes.resize(std::size_t(size), '\0');
    ++target.writes;
    // Gives back what lay beyond the new size, unused reservation included: 100 allocated and cut
    // to 40 returns 60 to the disk.
    if (host.disk_room && target.allocated > size)
        *host.disk_room += target.allocated - size;
    target.allocated = size;
    return 0;
}

SysError sync_file(FileHandle file) {
    call("sync file");
    return open_file(file) ? 0 : bad_handle;
}

void close_file(FileHandle file) {
    call("close");
    host.handles.erase(file);
}

void close_removed(FileHandle file) {
    close_file(file);
}

void own_like(FileHandle like, FileHandle file) {
    call("own like");
    OpenFile* source = open_file(like);
    OpenFile* target = open_file(file);
    if (!source || !target)
        return;
    target->file->owner = source->file->owner;
    target->file->mode = source->file->mode;
}

void sync_directory_of(const std::string& path) {
    call("sync directory of " + path);
}

std::vector<std::string> directory_names(const std::string& dir) {
    call("list " + dir);
    return names_in(dir);
}

// Only the name goes; other links and open handles still reach the file.
SysError remove_name(const std::string& path) {
    event("remove " + path);
    return host.names.erase(path) ? 0 : no_such;
}

SysError link_name(const std::string& path, const std::string& second) {
    event("link " + path + " " + second);
    std::shared_ptr<FakeFile> found = file_named(path);
    if (!found)
        return no_such;
    if (host.names.count(second))
        return already_there;
    host.names[second] = found;
    return 0;
}

SysError rename_new(const std::string& from, const std::string& to) {
    event("rename " + from + " " + to);
    std::shared_ptr<FakeFile> found = file_named(from);
    if (!found)
        return no_such;
    if (host.names.count(to))
        return already_there;
    host.names.erase(from);
    host.names[to] = found;
    return 0;
}

bool unsupported(SysError) {
    return false;
}

// Unlike rename_new, it takes over an existing target, whose file lives on only through other
// names or handles. found keeps the moved file alive between the erase and the new entry.
SysError replace_name(const std::string& from, const std::string& to) {
    event("replace " + from + " " + to);
    std::shared_ptr<FakeFile> found = file_named(from);
    if (!found)
        return no_such;
    host.names.erase(from);
    host.names[to] = found;
    return 0;
}

SysError swap_names(const std::string& a, const std::string& b) {
    event("exchange " + a + " " + b);
    // Both are checked first, because indexing host.names with a missing name would create an
    // empty entry.
    if (!host.names.count(a) || !host.names.count(b))
        return no_such;
    std::swap(host.names[a], host.names[b]);
    return 0;
}

// As a read lease: any handle open for writing counts, ZEV's own too; the
// holder is named where it is another program.
WriterProbe probe_writers(FileHandle file, const std::string& path, bool) {
    call("probe " + path);
    OpenFile* open = open_file(file);
    if (!open)
        return failure<WriterProbe>(system_reason(bad_handle));
    if (!host.probe_unknown.empty())
        return failure<WriterProbe>(host.probe_unknown);
    WriterProbe probe;
    // A handle of the run itself sets writers but leaves holder empty, which tells it from another
    // program's.
    for (auto& [handle, other] : host.handles)
        if (other.write && other.file == open->file)
            probe.writers = true;
    for (auto writer = host.writers.begin(); writer != host.writers.end(); ++writer) {
        if (writer->file != open->file)
            continue;
        probe.writers = true;
        probe.holder = writer->holder;
        // With probes at 2, the first and second probe report the holder and the third finds it
        // gone. The erase makes the iterator invalid, so the loop has to end right after it.
        if (writer->probes > 0 && --writer->probes == 0)
            host.writers.erase(writer); // it lets go
        break;
    }
    return probe;
}

void hold_stop_signals() {
    call("hold signals");
    host.signals_held = true;
}

bool own_interpreter() {
    return host.own_interpreter;
}

bool is_built_in_pkzip(const std::string&) {
    return false;
}

// Only the fake clock moves, so waits and timeouts run without taking real time.
void sleep_ms(int ms) {
    host.clock_ms += std::uint64_t(ms);
}

bool runs_as_root() {
    return host.as_root;
}

unsigned new_file_mode() {
    return host.new_file_mode;
}

SysError places_up_from(const std::string& dir, std::vector<Place>& places) {
    call("places " + dir);
    auto found = host.places.find(dir);
    places = found != host.places.end() ? found->second : std::vector<Place>{{"/", 0, 0, true}};
    return 0;
}

// A name without an entry is a directory of root's alone.
SysError place_of_name(const std::string& path, Place& place) {
    call("name " + path);
    auto found = host.places_by_name.find(path);
    place = found != host.places_by_name.end() ? found->second : Place{path, 0, 0, true};
    // Set last, so that an entry in places_by_name need not repeat its own path.
    place.path = path;
    return 0;
}

// "C:\BBS" gives "C:\" and "/bbs" gives "/"; a relative name, or "C:LOG" with no backslash after
// the colon, gives an empty root.
std::string path_root(const std::string& path) {
    if (path.size() >= 3 && path[1] == ':' && path[2] == '\\')
        return path.substr(0, 3);
    return !path.empty() && (path[0] == '\\' || path[0] == '/') ? path.substr(0, 1) : "";
}

std::string user_name(std::uint32_t user) {
    return user == 1000 ? "bbs" : std::to_string(user);
}

std::string group_name(std::uint32_t group) {
    return group == 1000 ? "bbs" : std::to_string(group);
}

std::string turn_holder(const std::string&) {
    return {};
}

SysError try_directory_turn(const std::string& dir, bool& taken) {
    event("turn " + dir);
    // A turn held by another is told through taken, not by an error. Taking it leaves no mark in
    // turn_locks, so a second try succeeds as well.
    taken = host.turn_locks.count(dir) == 0;
    return 0;
}

LockHolders turn_holders(const std::string& dir) {
    call("turn holders " + dir);
    auto found = host.turn_locks.find(dir);
    return found != host.turn_locks.end() ? found->second
                                          : failure<LockHolders>("no lock on it is to be seen");
}

LockHolders lock_holders(FileHandle file) {
    call("lock holders");
    OpenFile* open = open_file(file);
    // A closed handle and a file without a lock give the same failure.
    if (!open || !open->file->locked)
        return failure<LockHolders>("no lock on it is to be seen");
    return open->file->lockers;
}

bool user_may_write(const std::string&, std::uint32_t user, const std::vector<std::uint32_t>&) {
    return user == 0 || user == 1000;
}

bool user_may_write(FileHandle, std::uint32_t user, const std::vector<std::uint32_t>&) {
    return user == 0 || user == 1000;
}

// The work runs in this same process and both limits are ignored, so an exception thrown in it
// passes on to the caller.
Apart run_apart(const std::function<std::uint64_t()>& work, std::uint64_t, int) {
    return ended_apart(work());
}

std::string held_stop() {
    return {};
}
