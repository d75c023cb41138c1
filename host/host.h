// Host services: the one place where ZEV meets the operating system.
// The build links exactly one backend (host/posix/ on Linux); the rest of
// ZEV never knows which one it got.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every service is a real call from ZEV's own code: never inlined, cloned or
// merged, so that its return address is the call's own place for the fatal
// report. (ZEV's own code is built without tail calls, see CMakeLists.txt.)
#if defined(__clang__)
#define HOST_SERVICE [[gnu::noinline]]
#else
#define HOST_SERVICE [[gnu::noipa]]
#endif

/// A text of the console's 8-bit character set, at most 32767 bytes.
using Text = std::string;

/// Takes the program's arguments and prepares the console. Called once,
/// first thing in main.
HOST_SERVICE void host_start(int argc, char** argv);

/// The typed command tail: leading blanks dropped, a to z in capitals,
/// every other byte (inner and trailing blanks, tabs) kept.
HOST_SERVICE Text command_tail();
/// Whether the command tail, as typed, names a file that exists (a log
/// called -h, say).
HOST_SERVICE bool tail_names_file();

/// Blanks the whole screen in light grey on black, cursor top left.
/// Works on the controlling terminal even when output is redirected.
HOST_SERVICE void clear_screen();

/// Writes the text and a line end by the DOS console rules.
HOST_SERVICE void console_line(std::string_view text);

/// Writes the text to standard output as it stands, outside the DOS screen
/// (the host's own help and version).
HOST_SERVICE void host_message(std::string_view text);

/// The program's name as its host's users type it ("zev", "ZEV.EXE"), for
/// the host's own help.
extern const std::string_view program_name;

/// Today's date as mm-dd-yyyy.
HOST_SERVICE Text date_text();

/// The time of day as hh:mm:ss, hundredths rounded.
HOST_SERVICE Text time_text();

/// The first line of a file, by the DOS line rules.
HOST_SERVICE Text read_first_line(std::string_view name);

/// What tells one file from another on its host, whatever names lead to it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

/// The run's log: the file the first note went into. Every later step of
/// the run takes it, so that they all act on that one file.
struct RunLog {
    Text dos;                   ///< its completed DOS name
    Text word;                  ///< its name as ZEV's command lines give it
    std::string path;           ///< its host path
    FileIdentity identity;      ///< the file itself
    std::uint64_t mark = 0;     ///< where the first note ended: the board's lines follow
    std::uint64_t note_end = 0; ///< where the first note's last write ended
    Text note_tail;             ///< that write's bytes, which must stay there
    std::intptr_t held = -1;    ///< ZEV's read-only handle on it, held to the end
    std::string fresh;          ///< the new log made beside it, until it takes the name
    FileIdentity fresh_identity;
    std::string kept;              ///< the name the old file keeps until its late lines are carried
    Text archive;                  ///< the archive's name as ZEV made it: handed over as it stands
    bool linked = false;           ///< `kept` is a second name of the log (a COMSPEC of one's own)
    std::uint64_t archived_to = 0; ///< how much of it, from its start, the archive holds
    std::string archive_file;      ///< the archive's file that holds it
};

/// What a step that may fail without ending the run came to: every such
/// step answers in this one shape, and one that gives more carries it
/// beside (`struct Rotation : Outcome`).
struct Outcome {
    bool ok = true;
    std::string why;     ///< when not ok: what went wrong ("exit status 12")
    std::string message; ///< with it, the DOS message it shows ("Access denied"), if any
};
/// A step that failed, in the shape of its result: why, and the DOS
/// message it shows, if any.
template <typename Result = Outcome> Result failure(std::string why, std::string message = {}) {
    Result result;
    result.ok = false;
    result.why = std::move(why);
    result.message = std::move(message);
    return result;
}

/// Appends the lines, each ended by CR LF, to the file the name gives (a
/// missing one is created): at its end, or over 1Ah bytes that end it
/// within its last 128 bytes; after a line end when its last line has
/// none. The lines are on the disk when it returns, all of them or none.
/// Returns that file as the run's log.
HOST_SERVICE RunLog append_lines(std::string_view name, const std::vector<Text>& lines);

/// The same, on the run's log.
HOST_SERVICE void append_log_lines(const RunLog& log, const std::vector<Text>& lines);

/// Runs the text as a command line through the command interpreter and
/// waits for it. ok when it ran and ended with status 0; else `why` says
/// what went wrong ("exit status 12"). The log's word is the run's log.
HOST_SERVICE Outcome run_command(std::string_view text, const RunLog* log = nullptr);

/// A file of the working directory named as an archive, as it stood.
struct FoundArchive {
    std::string name; ///< as the host spells it ("011593.zip")
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FoundArchive&) const = default;
};

/// The files of the working directory that are named as the archive
/// `name`: `name` itself or `name` with any extension, in any case.
HOST_SERVICE std::vector<FoundArchive> look_for_archives(std::string_view name);

/// After the archiver: whether an archive file named `name` that it made
/// or changed (against `before`) holds an entry whose bytes begin with the
/// whole log as it was at the end of the first note. When not, `why` says
/// so ("no archive 011593 was made", "011593.zip does not hold ACT.LOG",
/// "cannot read 011593.arj"); `entry` is the log's name in it.
HOST_SERVICE Outcome archive_holds_log(std::string_view name,
                                       const std::vector<FoundArchive>& before, RunLog& log,
                                       std::string_view entry);

/// Whether the archiver command runs the built-in PKZIP, which never
/// replaces what an archive of the day already holds.
HOST_SERVICE bool built_in_archiver(std::string_view command);

/// Whether the built-in PKZIP may add the log `log_name` to the zip of the
/// archive `name` (011593.zip): there is none yet, or it has the owner and
/// group the log's own archive would get and a mode no wider than that
/// one's (the log's and the umask's), so that one user's log never lands
/// in another's archive. One that is no plain file is left to PKZIP, which
/// refuses it. Where the host has no owners, or the log is yet to be made
/// (holding ZEV's note alone), always.
HOST_SERVICE bool zip_takes_log(std::string_view name, std::string_view log_name);

/// Run as the system's administrator, stops the run ("Access denied") when
/// the working directory or the log's is not the administrator's alone, or
/// a directory above them may be written by others (unless it is sticky
/// and the administrator's, as /tmp): whoever may plant names there could
/// steer what ZEV runs, reads and writes. Before zev.cfg is read.
HOST_SERVICE void check_places(std::string_view log_name);

/// Waits until no other ZEV run in the working directory or in the log's
/// directory is at work, and holds the turn to the end of the run.
HOST_SERVICE void take_turn(std::string_view log_name);

/// Finishes what a run that was cut short left: the late lines of the
/// log's kept files go into the log, and the kept files go. `note_end` is
/// the last lines of every note, which a kept file of ZEV's holds just
/// before its mark; one that does not is left alone.
HOST_SERVICE void finish_kept_logs(std::string_view log_name, const std::vector<Text>& note_end);

/// Puts the archive's file that holds the log, and its name, on the disk.
HOST_SERVICE void sync_disk(const RunLog& log);

/// Makes the new log beside the old one, holding `lines`, with the old
/// log's owner, group and mode, on the disk; DEL of the log puts it in the
/// log's place. Stop signals are held from now until the run ends, after
/// the rotation and its report.
/// Not ok, and nothing made, while another program writes the log.
HOST_SERVICE Outcome prepare_new_log(RunLog& log, const std::vector<Text>& lines);

/// After DEL of the log: how the rotation stands. ok when every late
/// line is in the new log and the old file is gone.
struct Rotation : Outcome {
    bool replaced = false; ///< the log's name leads to the new log
};
/// Finishes the rotation: the lines the board wrote into the old log after
/// its first note go into the new log, and the old file goes.
HOST_SERVICE Rotation finish_rotation(RunLog& log);

/// Should the run end in a fatal stop from now on, the run's log gets
/// `line` appended, followed by the stop's message when `line` ends in
/// ": ". An empty `line` takes that back.
HOST_SERVICE void note_if_stopped(const RunLog& log, std::string_view line);

/// The parts joined into one text; a text over 32767 bytes ends the run.
HOST_SERVICE Text join_text(std::initializer_list<std::string_view> parts);

/// What a failing run tells standard error when it ends with status 1 or
/// 2: one line "zev: <what>: <why>" (the file and the cause). The last
/// one said before the end is the one written.
HOST_SERVICE void diagnose(std::string_view what, std::string_view why);

/// Flushes and closes everything and ends the process with `status`
/// (0 for a normal end).
HOST_SERVICE [[noreturn]] void normal_end(int status = 0);

/// Reports the failure by its fixed message, cleans up and ends the
/// process with status 1.
HOST_SERVICE [[noreturn]] void fatal_error(std::string_view message);
