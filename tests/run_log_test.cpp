// The shared policy of the run's log over the fake backend, with a board
// at work: the rotation from the archived log to the new one, the kept
// files that finish a rotation cut short, the note on a full disk, the
// line a fatal stop leaves, and a run killed at each of its calls.
#include <gtest/gtest.h>

#include <set>

#include "tests/run_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

const std::string before = "board 1\r\nboard 2\r\n";
const std::string first = note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", false);
const std::string second = note("ACT.LOG", "PKZIP", "01-15-1993 23:59:07", false);
const std::string not_deleted = "ACT.LOG was NOT deleted.\r\n";
// The old log's kept name: where its first note ended.
const std::string kept = "ACT.LOG.zev-" + std::to_string(before.size() + first.size());

const std::string deleting = "Deleting                 > ACT.LOG";
const std::string delete_failed = "Delete failed            > ";

// What another program does once the run has made the calls named, in
// that order: at the run's next call into the backend.
struct Action {
    Lines after;
    std::function<void()> act;
};

std::vector<std::pair<Action, std::size_t>> pending;

void watch(const std::vector<Action>& actions) {
    pending.clear();
    for (const Action& action : actions)
        pending.emplace_back(action, 0);
    fake_host().board = [](const std::string& step) {
        for (auto& [action, seen] : pending) {
            if (seen == action.after.size()) {
                ++seen; // once
                action.act();
            } else if (seen < action.after.size() && step == action.after[seen]) {
                ++seen;
            }
        }
    };
}

// A fresh machine with the log as the board left it before the run.
void set_up(bool own_interpreter) {
    reset_fake_host();
    pending.clear();
    put_file("ACT.LOG", before);
    fake_host().times = {"23:59:02", "23:59:07"};
    fake_host().own_interpreter = own_interpreter;
}

// Whether the name is one of the day's archives (011593.TAR, 011593_2.TAR),
// which the fake archiver leaves and the tests of the archive look at.
bool day_archive(const std::string& name) {
    return name.rfind("011593", 0) == 0;
}

// The names in the working directory, the day's archives aside.
Lines log_names() {
    Lines found;
    for (const std::string& name : names_in("."))
        if (!day_archive(name))
            found.push_back(name);
    return found;
}

// The plain files of the working directory and their bytes, the day's
// archives aside.
Files files() {
    Files found;
    for (const std::string& name : log_names())
        if (file_named(name)->kind == FakeFile::plain)
            found[name] = *file_at(name);
    return found;
}

// The console after the two report lines that every run begins with.
Lines report() {
    const Lines& console = fake_host().console;
    return Lines(console.begin() + std::min<std::size_t>(2, console.size()), console.end());
}

// The sysop puts another file under the log's name; the log is ACT.OLD.
void swap_the_log() {
    fake_host().names["ACT.OLD"] = fake_host().names["ACT.LOG"];
    fake_host().names.erase("ACT.LOG");
    put_file("ACT.LOG", "other\r\n");
}

struct RotationCase {
    const char* what;
    bool own_interpreter;
    std::vector<Action> others;
    int status;
    Lines report;
    Files files;
};

const std::string late = "late 1\r\nlate 2\r\n";
const Action late_lines{{"run PKZIP 011593 ACT.LOG"}, [] { board_append("ACT.LOG", late); }};
const Action swapped_after_sync{{"sync"}, swap_the_log};

TEST(Rotation, CarriesLateLinesOrKeepsWhatItCannot) {
    const RotationCase cases[] = {
        {"late lines after the new note",
         false,
         {{{"run PKZIP 011593 ACT.LOG"}, [] { board_append("ACT.LOG", "late 1\r\n"); }},
          {{"sync"}, [] { board_append("ACT.LOG", "late 2\r\n"); }}},
         0,
         {deleting},
         {{"ACT.LOG", second + late}}},
        {"a last line without its line end gets one",
         false,
         {{{"run PKZIP 011593 ACT.LOG"}, [] { board_append("ACT.LOG", "late 1\r\nlate 2"); }}},
         0,
         {deleting},
         {{"ACT.LOG", second + late}}},
        {"the board's lines in the new log stay whole",
         false,
         {late_lines, {{"exchange ACT.LOG " + kept}, [] { board_append("ACT.LOG", "new 1\r\n"); }}},
         0,
         {deleting},
         {{"ACT.LOG", second + "new 1\r\n" + late}}},
        {"a board that appends and closes is waited for",
         false,
         {late_lines, {{"sync"}, [] { hold_open("ACT.LOG", "bbs (pid 4242)", 5); }}},
         0,
         {deleting},
         {{"ACT.LOG", second + late}}},
        {"a writer that holds the log: nothing made",
         false,
         {late_lines, {{"sync"}, [] { hold_open("ACT.LOG", "bbs (pid 4242)"); }}},
         2,
         {delete_failed + "in use by another program: bbs (pid 4242)"},
         {{"ACT.LOG", before + first + late + not_deleted}}},
        {"a writer that comes at the DEL",
         false,
         {late_lines, {{"run del ACT.LOG"}, [] { hold_open("ACT.LOG", "bbs (pid 4242)"); }}},
         2,
         {"Access denied", delete_failed + "in use by another program: bbs (pid 4242)"},
         {{"ACT.LOG", before + first + late + not_deleted}}},
        {"writers that cannot be seen",
         false,
         {{{"sync"}, [] { fake_host().probe_unknown = "Operation not permitted"; }}},
         2,
         {delete_failed + "cannot tell whether another program writes it: Operation not permitted"},
         {{"ACT.LOG", before + first + not_deleted}}},
        {"a log swapped before the new log is made",
         false,
         {swapped_after_sync},
         2,
         {delete_failed + "not the file that was archived"},
         {{"ACT.LOG", "other\r\n"}, {"ACT.OLD", before + first}}},
        {"a log swapped before the DEL",
         false,
         {{{"create " + kept}, swap_the_log}},
         2,
         {"Access denied", delete_failed + "not the file that was archived"},
         {{"ACT.LOG", "other\r\n"}, {"ACT.OLD", before + first}}},
        {"a log swapped inside the DEL, after its look",
         false,
         {{{"run del ACT.LOG", "probe ACT.LOG"}, swap_the_log}},
         2,
         {"Access denied", delete_failed + "not the file that was archived"},
         {{"ACT.LOG", "other\r\n"}, {"ACT.OLD", before + first}}},
        {"a writer still at the old file after the exchange keeps it",
         false,
         {late_lines,
          {{"exchange ACT.LOG " + kept},
           [] {
               hold_open(kept, "bbs (pid 4242)");
               append_to(*file_named(kept), "late 3\r\n");
           }}},
         2,
         {deleting,
          delete_failed +
              "still written by another program: bbs (pid 4242); its late lines stay in " + kept},
         {{"ACT.LOG", second}, {kept, before + first + late + "late 3\r\n"}}},
        {"a full disk in the carry keeps the old file",
         false,
         {late_lines, {{"exchange ACT.LOG " + kept}, [] { fake_host().disk_room = 10; }}},
         2,
         {deleting, delete_failed + "cannot carry its late lines: Disk full; they stay in " + kept},
         {{"ACT.LOG", second}, {kept, before + first + late}}},
        {"a full disk in the carry, where no room can be reserved",
         false,
         {late_lines,
          {{"exchange ACT.LOG " + kept},
           [] {
               fake_host().disk_room = 10;
               fake_host().reserve_works = false;
           }}},
         2,
         {deleting, delete_failed + "cannot carry its late lines: Disk full; they stay in " + kept},
         {{"ACT.LOG", second}, {kept, before + first + late}}},
        {"the other interpreter's DEL: the new log takes the name",
         true,
         {late_lines},
         0,
         {deleting},
         {{"ACT.LOG", second + late}}},
        {"a log the board made after the other DEL goes after the late lines",
         true,
         {late_lines, {{"remove ACT.LOG"}, [] { board_append("ACT.LOG", "made 1\r\n"); }}},
         0,
         {deleting},
         {{"ACT.LOG", second + late + "made 1\r\n"}}},
        {"a writer at the log the board made after the other DEL",
         true,
         {late_lines,
          {{"remove ACT.LOG"},
           [] {
               board_append("ACT.LOG", "made 1\r\n");
               hold_open("ACT.LOG", "bbs (pid 4242)");
           }}},
         2,
         {deleting, delete_failed + "still written by another program: bbs (pid 4242); the lines "
                                    "written after the DEL stay in ACT.LOG.zev-0"},
         {{"ACT.LOG", second + late}, {"ACT.LOG.zev-0", "made 1\r\n"}}},
        {"the other interpreter and a writer at the old file",
         true,
         {late_lines, {{"remove ACT.LOG"}, [] { hold_open(kept, "bbs (pid 4242)"); }}},
         2,
         {deleting,
          delete_failed +
              "still written by another program: bbs (pid 4242); its late lines stay in " + kept},
         {{"ACT.LOG", second}, {kept, before + first + late}}},
        {"the other interpreter, a log swapped before the new log is made",
         true,
         {swapped_after_sync},
         2,
         {delete_failed + "not the file that was archived"},
         {{"ACT.LOG", "other\r\n"}, {"ACT.OLD", before + first}}},
    };
    for (const RotationCase& c : cases) {
        set_up(c.own_interpreter);
        watch(c.others);
        RunState state = started("ACT.LOG", false, true);
        RunEnded end = archive(state);
        EXPECT_EQ(end.status, c.status) << c.what << ": " << end.fatal_message;
        EXPECT_EQ(report(), c.report) << c.what;
        EXPECT_EQ(files(), c.files) << c.what;
    }
}

// The other interpreter's DEL removes the name: the log has a second name
// first, and the new log waits under a third until it takes the name.
TEST(Rotation, TheOtherInterpreterPutsTheNewLogInPlaceByName) {
    set_up(true);
    RunState state = started("ACT.LOG", false, true);
    EXPECT_EQ(archive(state).status, 0);
    EXPECT_EQ(fake_host().events,
              (Lines{"turn .", "open ACT.LOG", "run PKZIP 011593 ACT.LOG", "sync",
                     "create " + kept + ".new", "link ACT.LOG " + kept, "run del ACT.LOG",
                     "remove ACT.LOG", "rename " + kept + ".new ACT.LOG", "open ACT.LOG",
                     "remove " + kept}));
    EXPECT_EQ(files(), (Files{{"ACT.LOG", second}}));
}

// Ctrl-C, SIGTERM and SIGHUP wait while the names change hands, and act
// once the rotation is done.
TEST(Rotation, HoldsStopSignalsWhileTheNamesChange) {
    for (bool own : {false, true}) {
        set_up(own);
        Lines unheld;
        Lines held_waits;
        bool made = false;
        fake_host().board = [&](const std::string& step) {
            for (const char* change : {"create ", "link ", "exchange ", "rename ", "remove "})
                if (step.rfind(change, 0) == 0 && !fake_host().signals_held)
                    unheld.push_back(step);
            made = made || step.rfind("create ", 0) == 0;
            // The wait for a board before the new log is made is no part of
            // the rotation: a stop then acts at once.
            if (!made && step.rfind("probe ", 0) == 0 && fake_host().signals_held)
                held_waits.push_back(step);
        };
        RunState state = started("ACT.LOG", false, true);
        EXPECT_EQ(archive(state).status, 0);
        EXPECT_EQ(unheld, Lines{}) << own;
        EXPECT_EQ(held_waits, Lines{}) << own;
        // Held to the end: a stop meanwhile lets the run end with its own status.
        EXPECT_TRUE(fake_host().signals_held) << own;
    }
}

// The new log keeps the old log's owner and mode, so that a board running
// as its own user can go on writing it.
TEST(Rotation, TheNewLogHasTheOldLogsOwnerAndMode) {
    for (bool own : {false, true}) {
        set_up(own);
        file_named("ACT.LOG")->owner = "bbs";
        file_named("ACT.LOG")->mode = 0660;
        RunState state = started("ACT.LOG", false, true);
        EXPECT_EQ(archive(state).status, 0);
        EXPECT_EQ(file_named("ACT.LOG")->owner, "bbs") << own;
        EXPECT_EQ(file_named("ACT.LOG")->mode, 0660u) << own;
    }
}

// A run cut short leaves the old log under its kept name: the next run
// carries its late lines into the log before its first note, so that
// they are archived with it, and removes it.
struct KeptCase {
    const char* what;
    Files left;  ///< the directory as the run finds it
    Files files; ///< and as it leaves it (the log kept, /K)
};

// What a kept file of ZEV's holds up to its mark: the old lines and the
// first note, which ends there.
std::string noted_old() {
    return "old 1\r\n" + note("ACT.LOG", "PKZIP", "01-15-1993 23:59:01", false);
}
std::string kept_at_mark() {
    return "ACT.LOG.zev-" + std::to_string(noted_old().size());
}

TEST(KeptLogs, AreFinishedBeforeTheFirstNote) {
    const std::string keep_note = note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", true);
    const std::string old = noted_old();
    const std::string kept_name = kept_at_mark();
    const KeptCase cases[] = {
        {"late lines after the mark",
         {{"ACT.LOG", "new 1\r\n"}, {kept_name, old + late}},
         {{"ACT.LOG", "new 1\r\n" + late + keep_note}}},
        {"a last line without its line end",
         {{"ACT.LOG", "new 1\r\n"}, {kept_name, old + "late 1"}},
         {{"ACT.LOG", "new 1\r\nlate 1\r\n" + keep_note}}},
        {"nothing after the mark: removed",
         {{"ACT.LOG", "new 1\r\n"}, {kept_name, old}},
         {{"ACT.LOG", "new 1\r\n" + keep_note}}},
        {"two of them, in the order of their names",
         {{"ACT.LOG", ""}, {kept_name, old + "late 1\r\n"}, {kept_name + ".2", old + "late 2\r\n"}},
         {{"ACT.LOG", late + keep_note}}},
        {"the log gone: made again with them",
         {{kept_name, old + late}},
         {{"ACT.LOG", late + keep_note}}},
        {"no note at its mark (cut back and rewritten): not ZEV's, left alone",
         {{"ACT.LOG", ""}, {kept_name, std::string(old.size(), 'r') + late}},
         {{"ACT.LOG", keep_note}, {kept_name, std::string(old.size(), 'r') + late}}},
        {"the archive held its first late line: the rest carried",
         {{"ACT.LOG", ""}, {kept_name + "-" + std::to_string(old.size() + 8), old + late}},
         {{"ACT.LOG", "late 2\r\n" + keep_note}}},
        {"no kept name: left alone",
         {{"ACT.LOG", ""},
          {"ACT.LOG.zev-2x", old + late},
          {"ACT.LOG.old", old},
          {kept_name + "-1", old + late}},
         {{"ACT.LOG", keep_note},
          {"ACT.LOG.zev-2x", old + late},
          {"ACT.LOG.old", old},
          {kept_name + "-1", old + late}}},
    };
    for (const KeptCase& c : cases) {
        reset_fake_host();
        for (const auto& [name, bytes] : c.left)
            put_file(name, bytes);
        RunState state = started("ACT.LOG", true, true);
        RunEnded end = archive(state);
        EXPECT_EQ(end.status, 0) << c.what << ": " << end.fatal_message;
        EXPECT_EQ(files(), c.files) << c.what;
        ASSERT_EQ(fake_host().archives.size(), 1u) << c.what;
        EXPECT_EQ(fake_host().archives[0].second, c.files.at("ACT.LOG")) << c.what;
    }
}

// A kept file that another program still writes is not finished: its
// lines would go on arriving after they were carried.
TEST(KeptLogs, OneStillWrittenIsLeftForALaterRun) {
    reset_fake_host();
    put_file("ACT.LOG", "new 1\r\n");
    put_file(kept_at_mark(), noted_old() + late);
    hold_open(kept_at_mark(), "bbs (pid 4242)");
    RunState state = started("ACT.LOG", true, true);
    EXPECT_EQ(archive(state).status, 0);
    EXPECT_EQ(files(), (Files{{"ACT.LOG",
                               "new 1\r\n" + note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", true)},
                              {kept_at_mark(), noted_old() + late}}));
}

// The other interpreter's rotation cut short after the log got its second
// name: the kept name is the log itself, whose late lines are in it.
TEST(KeptLogs, ASecondNameOfTheLogItselfJustGoes) {
    reset_fake_host();
    put_file("ACT.LOG", noted_old() + late);
    fake_host().names[kept_at_mark()] = file_named("ACT.LOG");
    RunState state = started("ACT.LOG", true, true);
    EXPECT_EQ(archive(state).status, 0);
    EXPECT_EQ(files(),
              (Files{{"ACT.LOG", noted_old() + late +
                                     note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", true)}}));
}

// What a full disk in the carry kept, the next run finishes, with room again.
TEST(KeptLogs, TheNextRunFinishesWhatAFullDiskKept) {
    for (bool reserve_works : {true, false}) {
        set_up(false);
        watch({late_lines, {{"exchange ACT.LOG " + kept}, [=] {
                                fake_host().disk_room = 10;
                                fake_host().reserve_works = reserve_works;
                            }}});
        RunState state = started("ACT.LOG", false, true);
        ASSERT_EQ(archive(state).status, 2);
        fake_host().disk_room.reset();
        fake_host().board = nullptr;
        fake_host().times = {"23:59:12", "23:59:17"};
        RunState next = started("ACT.LOG", false, true);
        EXPECT_EQ(archive(next).status, 0);
        // The late lines went into the archive of the next run, after the
        // second note and before the third.
        ASSERT_EQ(fake_host().archives.size(), 2u);
        EXPECT_EQ(fake_host().archives[1].second,
                  second + late + note("ACT.LOG", "PKZIP", "01-15-1993 23:59:12", false))
            << reserve_works;
        EXPECT_EQ(files(),
                  (Files{{"ACT.LOG", note("ACT.LOG", "PKZIP", "01-15-1993 23:59:17", false)}}))
            << reserve_works;
    }
}

// A note that claims an archive is whole or absent: on a full disk the
// log is left as it was, byte for byte, and nothing is run.
struct FullDiskCase {
    const char* what;
    std::optional<std::string> log; ///< none: missing
    std::uint64_t room;
    bool reserve_works;
};

TEST(FirstNote, IsWholeOrAbsentOnAFullDisk) {
    const FullDiskCase cases[] = {
        {"appended, room reserved first", before, 10, true},
        {"appended, written part way", before, 10, false},
        {"after a line end of its own", std::string("board 1"), 1, false},
        {"over 1Ah bytes", "board 1\r\n\x1a\x1a\x1a\x1a", 10, false},
        {"over 1Ah bytes, to the last one", "board 1\r\n\x1a\x1a\x1a\x1a", 0, false},
        {"a missing log", std::nullopt, 10, false},
    };
    for (const FullDiskCase& c : cases) {
        reset_fake_host();
        if (c.log)
            put_file("ACT.LOG", *c.log);
        fake_host().disk_room = c.room;
        fake_host().reserve_works = c.reserve_works;
        RunState state = started("ACT.LOG", false, true);
        RunEnded end = archive(state);
        EXPECT_EQ(end.status, 1) << c.what;
        EXPECT_EQ(end.fatal_message, "Disk full") << c.what;
        EXPECT_EQ(file_at("ACT.LOG"), c.log.value_or("")) << c.what;
        EXPECT_EQ(fake_host().archives.size(), 0u) << c.what;
        EXPECT_EQ(log_names(), Lines{"ACT.LOG"}) << c.what;
    }
}

// The line a fatal stop leaves goes into the run's log alone, whole or
// not at all, after a line end.
struct StopCase {
    const char* what;
    std::vector<Action> others;
    std::string message;
    Files files;
    bool sync_fails = false;
};

TEST(FatalStop, LeavesItsLineInTheRunsLogAlone) {
    const std::string kept_new = kept; // the new log, made under the kept name
    const StopCase cases[] = {
        {"the new log's note on a full disk",
         {{{"create " + kept}, [] { fake_host().disk_room = 60; }}},
         "Disk full",
         {{"ACT.LOG", before + first + not_deleted}, {kept_new, ""}}},
        {"the new log's note on a full disk, no room for the line",
         {{{"create " + kept}, [] { fake_host().disk_room = 10; }}},
         "Disk full",
         {{"ACT.LOG", before + first}, {kept_new, ""}}},
        {"after a line the board has not ended",
         {{{"run PKZIP 011593 ACT.LOG"}, [] { board_append("ACT.LOG", "late 1"); }}},
         "Device I/O error",
         {{"ACT.LOG", before + first + "late 1\r\nACT.LOG was NOT archived: Device I/O error\r\n"}},
         true},
        {"the log swapped: another file under its name",
         {{{"run PKZIP 011593 ACT.LOG"}, swap_the_log}},
         "Device I/O error",
         {{"ACT.LOG", "other\r\n"}, {"ACT.OLD", before + first}},
         true},
    };
    for (const StopCase& c : cases) {
        set_up(false);
        fake_host().sync_fails = c.sync_fails;
        watch(c.others);
        RunState state = started("ACT.LOG", false, true);
        RunEnded end = archive(state);
        EXPECT_EQ(end.status, 1) << c.what;
        EXPECT_EQ(end.fatal_message, c.message) << c.what;
        EXPECT_EQ(files(), c.files) << c.what;
    }
}

// The board writes a numbered line at every call the run makes; the run
// is killed before one of them, and the next run goes to its end. Every
// line is then whole in an archive or in the log, and no kept file is
// left, wherever the first run died.
// The lines of a text, each once or as often as it is there.
std::multiset<std::string> lines_of(const std::string& text) {
    std::multiset<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end_of_line = text.find("\r\n", at);
        if (end_of_line == std::string::npos)
            end_of_line = text.size();
        lines.insert(text.substr(at, end_of_line - at));
        at = end_of_line + 2;
    }
    return lines;
}

// Killed at each call, then run again: no board line is lost, and none is
// twice but where it may be: a log the killed run never rotated is archived
// again whole, and what a cut-short carry had carried is carried again.
TEST(KilledRun, NoLineIsLostWhereverItDies) {
    for (bool own : {false, true}) {
        long calls = 0;
        for (long kill_at = 1; kill_at < 10000; ++kill_at) {
            set_up(own);
            int written = 0;
            fake_host().board = [&](const std::string&) {
                board_append("ACT.LOG", "board line " + std::to_string(++written) + "\r\n");
            };
            fake_host().kill_at = kill_at;
            RunState state = started("ACT.LOG", false, true);
            RunEnded end = archive(state);
            if (end.status != -9) { // the whole run: no more calls to die at
                calls = fake_host().calls;
                EXPECT_EQ(end.status, 0) << end.fatal_message;
                break;
            }
            Lines left = log_names();
            bool cut_short = left.size() > 1;
            std::multiset<std::string> carried = lines_of(file_at("ACT.LOG").value_or(""));
            fake_host().kill_at = 0;
            fake_host().times = {"23:59:12", "23:59:17"};
            RunState next = started("ACT.LOG", false, true);
            RunEnded again = archive(next);
            ASSERT_EQ(again.status, 0) << "killed at " << kill_at << ": " << again.fatal_message;
            std::string everything;
            for (const auto& [name, bytes] : fake_host().archives)
                everything += bytes;
            everything += file_at("ACT.LOG").value_or("");
            std::multiset<std::string> lines = lines_of(everything);
            const char* how = own ? "other interpreter" : "stand-in";
            for (int n = 1; n <= written; ++n) {
                std::string line = "board line " + std::to_string(n);
                EXPECT_TRUE(lines.count(line)) << how << ", killed at call " << kill_at << ": "
                                               << line << " lost of " << written;
                if (cut_short && lines.count(line) > 1) {
                    EXPECT_TRUE(carried.count(line))
                        << how << ", killed at call " << kill_at << ": " << line
                        << " twice, the archive's copy carried again";
                }
            }
            EXPECT_EQ(log_names(), Lines{"ACT.LOG"}) << how << ", killed at call " << kill_at;
        }
        EXPECT_GT(calls, 30) << own;
    }
}

} // namespace
