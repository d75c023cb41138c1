// The archive run and the note over the fake backend: the order of the steps,
// the command lines, the note's lines, and where the run ends.
#include <gtest/gtest.h>

#include <functional>

#include "dos/dos_name.h"
#include "tests/run_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The kept name of a log whose first note ended at byte `mark`.
std::string kept_name(const std::string& log, std::size_t mark) {
    return log + ".zev-" + std::to_string(mark);
}

TEST(ArchiveRun, KeepModeRunsTheArchiverAloneAfterOneNote) {
    reset_fake_host();
    put_file("C:\\BBS\\ACT.LOG", "old\r\n");
    RunState state = started("C:\\BBS\\ACT.LOG", true, true);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.fatal_message, "");
    EXPECT_EQ(state.archiver, "PKZIP");
    EXPECT_EQ(state.archive_name, "011593");
    EXPECT_EQ(fake_host().events, (Lines{"turn .", "turn C:\\BBS", "open C:\\BBS\\ACT.LOG",
                                         "run PKZIP 011593 C:\\BBS\\ACT.LOG"}));
    EXPECT_EQ(fake_host().console,
              (Lines{"Archive program used     > PKZIP", "Activity log archived to > 011593"}));
    EXPECT_EQ(file_at("C:\\BBS\\ACT.LOG"),
              "old\r\n" + note("C:\\BBS\\ACT.LOG", "PKZIP", "01-15-1993 23:59:02", true));
    EXPECT_EQ(names_in("C:\\BBS"), Lines{"ACT.LOG"});
}

TEST(ArchiveRun, DeleteModeDeletesThenStartsTheNewLogWithTheNote) {
    reset_fake_host();
    put_file("zev.cfg", "ZIP -Q\r\n");
    put_file("ACT.LOG", "old\r\n");
    fake_host().times = {"23:59:02", "23:59:07"};
    RunState state = started("ACT.LOG", false, false);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 0);
    // The new log is made beside the old one, DEL exchanges their names,
    // the old file goes.
    std::string kept =
        kept_name("ACT.LOG", 5 + note("ACT.LOG", "ZIP -Q", "01-15-1993 23:59:02", false).size());
    EXPECT_EQ(fake_host().events,
              (Lines{"read zev.cfg", "turn .", "open ACT.LOG", "run ZIP -Q 011593 ACT.LOG", "sync",
                     "create " + kept, "run del ACT.LOG", "exchange ACT.LOG " + kept,
                     "open ACT.LOG", "remove " + kept}));
    EXPECT_EQ(fake_host().console,
              (Lines{"Archive program used     > ZIP -Q", "Activity log archived to > 011593",
                     "Deleting                 > ACT.LOG"}));
    EXPECT_EQ(file_at("ACT.LOG"), note("ACT.LOG", "ZIP -Q", "01-15-1993 23:59:07", false));
    EXPECT_EQ(names_in("."), (Lines{"011593.TAR", "ACT.LOG", "zev.cfg"}));
}

// A log still there after the delete is a failure: no second note, which
// would claim a new log, and the log says that it was not deleted. (Only
// another interpreter's DEL can end with 0 and do nothing.)
TEST(ArchiveRun, ALogLeftByTheDeleteIsAFailureWithStatus2) {
    reset_fake_host();
    fake_host().own_interpreter = true;
    fake_host().delete_removes = false;
    RunState state = started("ACT.LOG", false, true);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(fake_host().console.back(), "Delete failed            > the log is still there");
    std::string kept =
        kept_name("ACT.LOG", note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", false).size());
    EXPECT_EQ(fake_host().events,
              (Lines{"turn .", "open ACT.LOG", "run PKZIP 011593 ACT.LOG", "sync",
                     "create " + kept + ".new", "link ACT.LOG " + kept, "run del ACT.LOG",
                     "remove " + kept + ".new", "remove " + kept, "open ACT.LOG"}));
    EXPECT_EQ(file_at("ACT.LOG"), note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", false) +
                                      "ACT.LOG was NOT deleted.\r\n");
    EXPECT_EQ(names_in("."), (Lines{"011593.TAR", "ACT.LOG"}));
}

// A failed archiver must not be followed by the delete: the log would be
// lost. The log tells why it was not archived.
TEST(ArchiveRun, AFailedArchiverStopsBeforeTheDeleteWithStatus2) {
    for (bool keep : {false, true}) {
        reset_fake_host();
        fake_host().command_results = {false};
        RunState state = started("ACT.LOG", keep, true);
        RunEnded end = archive(state);
        EXPECT_EQ(end.status, 2);
        EXPECT_EQ(fake_host().events,
                  (Lines{"turn .", "open ACT.LOG", "run PKZIP 011593 ACT.LOG", "open ACT.LOG"}));
        EXPECT_EQ(fake_host().console.back(), "Archive program failed   > exit status 1");
        EXPECT_EQ(file_at("ACT.LOG"), note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", keep) +
                                          "ACT.LOG was NOT archived: exit status 1\r\n");
    }
}

// The run did nothing, and a scheduler must see that.
TEST(ArchiveRun, AnEmptyFirstLineIsARefusalWithStatus1) {
    reset_fake_host();
    put_file("zev.cfg", "\r\nPKZIP\r\n");
    RunState state = started("ACT.LOG", false, false);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.fatal_message, "");
    EXPECT_EQ(fake_host().console,
              Lines{"No archive program specified in ZEV.CFG, program ended without functioning."});
    EXPECT_EQ(fake_host().events, Lines{"read zev.cfg"});
}

// A failing run leaves one line on standard error naming the file and the
// cause, unless standard error is the screen the report is on; a good run
// leaves nothing there.
TEST(ArchiveRun, AFailingRunTellsStandardErrorWhatAndWhy) {
    struct Case {
        const char* what;
        std::function<void()> set_up;
        bool pkzip;
        int status;
        std::string line;
    } cases[] = {
        {"good run", [] {}, true, 0, ""},
        {"failed archiver", [] { fake_host().command_results = {false}; }, true, 2,
         "zev: ACT.LOG: not archived: exit status 1"},
        {"no archive", [] { fake_host().archiver_makes = "nothing"; }, true, 2,
         "zev: ACT.LOG: not archived: no archive 011593 was made"},
        {"board writing",
         [] {
             put_file("ACT.LOG", "old\r\n");
             hold_open("ACT.LOG", "bbs (pid 4242)");
         },
         true, 2, "zev: ACT.LOG: not deleted: in use by another program: bbs (pid 4242)"},
        {"locked log",
         [] {
             put_file("ACT.LOG", "old\r\n");
             file_named("ACT.LOG")->locked = true;
         },
         true, 1, "zev: ACT.LOG: locked by another program"},
        {"empty first line", [] { put_file("zev.cfg", "\r\nPKZIP\r\n"); }, false, 1,
         "zev: zev.cfg: its first line is empty: no archiver named"},
        {"sync fails", [] { fake_host().sync_fails = true; }, true, 1,
         "zev: 011593.TAR: cannot sync it to the disk: input/output error"},
    };
    for (const Case& c : cases) {
        for (bool on_screen : {false, true}) {
            reset_fake_host();
            c.set_up();
            fake_host().error_on_screen = on_screen;
            RunState state = started("ACT.LOG", false, c.pkzip);
            RunEnded end = archive(state);
            EXPECT_EQ(end.status, c.status) << c.what;
            Lines expected;
            if (!c.line.empty() && !on_screen)
                expected.push_back(c.line);
            EXPECT_EQ(fake_host().error_output, expected) << c.what;
        }
    }
}

// A board (or wine) that locks the log for a moment holds up the note
// until it lets go; a lock held on is a refusal, after a second's wait.
TEST(ArchiveRun, ALockLetGoSoonHoldsUpTheNoteALockHeldOnRefusesIt) {
    for (int held_for : {5, -1}) {
        reset_fake_host();
        put_file("ACT.LOG", "old\r\n");
        file_named("ACT.LOG")->locked = true;
        int checks = 0;
        fake_host().board = [&](const std::string& step) {
            if (step == "check lock" && ++checks == held_for)
                file_named("ACT.LOG")->locked = false;
        };
        RunState state = started("ACT.LOG", true, true);
        RunEnded end = archive(state);
        fake_host().board = nullptr;
        if (held_for > 0) {
            EXPECT_EQ(end.status, 0);
            EXPECT_EQ(checks, held_for);
        } else {
            EXPECT_EQ(end.status, 1);
            EXPECT_EQ(end.fatal_message, "Permission denied");
            EXPECT_GE(fake_host().clock_ms, 1000u);
            EXPECT_EQ(file_at("ACT.LOG"), "old\r\n");
        }
    }
}

// A lock on the log or on the directory's turn holds up the run only when
// one of its holders may change what it locks: on the fake host the
// board's user (1000) and root may write everything, user 2000 may only
// read. Where the holders cannot all be told, the lock holds the run up.
TEST(ArchiveRun, OnlyALockWhoseHolderMayChangeWhatItLocksHoldsUpTheRun) {
    LockHolder reader{"tail (pid 4242)", 2000, {2000, 2000, 2000, 2000}, {2000}};
    LockHolder other_reader{"less (pid 4343)", 2000, {2000, 2000, 2000, 2000}, {2000}};
    LockHolder board{"bbs (pid 4444)", 1000, {1000, 1000, 1000, 1000}, {1000}};
    LockHolder acting_as_board{"door (pid 4545)", 1000, {2000, 1000, 1000, 1000}, {2000}};
    LockHolder privileged = reader;
    privileged.privileged = true;
    LockHolder nobody_known{"ghost (pid 4646)", 0, {}, {}};
    auto told = [](std::vector<LockHolder> holders, std::vector<LockHolder> unseen = {},
                   std::uint32_t owner = 1000) {
        LockHolders found;
        found.holders = holders;
        found.unseen = unseen;
        found.owner = owner;
        return found;
    };
    struct Case {
        const char* what;
        LockHolders lockers;
        std::string readers; ///< named on standard error; empty: the run is held up
    } cases[] = {
        {"a reader", told({reader}), "tail (pid 4242) of 2000"},
        {"two readers", told({reader, other_reader}),
         "tail (pid 4242) of 2000, less (pid 4343) of 2000"},
        {"a reader, another reader unseen", told({reader}, {other_reader}),
         "tail (pid 4242) of 2000"},
        {"the board", told({board}), ""},
        {"a reader and the board", told({reader, board}), ""},
        {"a reader acting as the board", told({acting_as_board}), ""},
        {"a privileged reader", told({privileged}), ""},
        {"a reader who owns it", told({reader}, {}, 2000), ""},
        {"a reader, the board unseen", told({reader}, {board}), ""},
        {"a holder whose users are not known", told({nobody_known}), ""},
        {"no holder told", told({}), ""},
        {"cannot tell", failure<LockHolders>("/proc hides other users' processes"), ""},
    };
    for (const Case& c : cases) {
        for (bool on_log : {true, false}) {
            std::string what = std::string(c.what) + (on_log ? ", the log" : ", the turn");
            reset_fake_host();
            put_file("ACT.LOG", "old\r\n");
            if (on_log) {
                file_named("ACT.LOG")->locked = true;
                file_named("ACT.LOG")->lockers = c.lockers;
            } else {
                fake_host().turn_locks["."] = c.lockers;
            }
            RunState state = started("ACT.LOG", false, true);
            RunEnded end = archive(state);
            if (c.readers.empty()) {
                EXPECT_EQ(end.status, 1) << what;
                EXPECT_EQ(end.fatal_message, "Permission denied") << what;
                EXPECT_EQ(file_at("ACT.LOG"), "old\r\n") << what;
                continue;
            }
            EXPECT_EQ(end.status, 0) << what;
            std::string line = on_log ? "zev: ACT.LOG: locked by " + c.readers +
                                            ", who may only read it: the note goes in all the same"
                                      : "zev: /: its turn is held by " + c.readers +
                                            ", who may only read it: the run takes its spare turn "
                                            "(.zev-turn) instead";
            EXPECT_EQ(fake_host().error_output, Lines{line}) << what;
            ASSERT_EQ(fake_host().archives.size(), 1u) << what;
            EXPECT_EQ(fake_host().archives[0].second,
                      "old\r\n" + note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", false))
                << what;
        }
    }
}

TEST(ArchiveRun, TheArchiveNameComesFromTheStartUpDate) {
    reset_fake_host();
    fake_host().dates = {"01-16-1993"}; // midnight has passed since the start-up
    RunState state = started("ACT.LOG", true, true);
    state.run_date = "12-31-1999";
    archive(state);
    EXPECT_EQ(state.archive_name, "123199");
    EXPECT_EQ(fake_host().events[2], "run PKZIP 123199 ACT.LOG");
    EXPECT_EQ(file_at("ACT.LOG").value_or("").substr(0, 54),
              "ACT.LOG archived to 123199 with PKZIP 01-16-1993 23:59");
}

TEST(ArchiveRun, AnEmptyNameStopsAtTheFirstNoteBeforeAnyCommand) {
    reset_fake_host();
    RunState state = started("", false, true);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.fatal_message, "Bad file name or number");
    EXPECT_EQ(fake_host().events, (Lines{"turn .", "let go"}));
    // The report lines came first.
    EXPECT_EQ(fake_host().console,
              (Lines{"Archive program used     > PKZIP", "Activity log archived to > 011593", "",
                     "Bad file name or number in module ZEV      at address 0000:0000"}));
}

// A fatal stop after the first note leaves the log telling the truth: not
// archived while the archive was not yet on the disk, not deleted after.
TEST(ArchiveRun, AFatalStopAfterTheFirstNoteIsNotedInTheLog) {
    // "PKZIP 011593 " and a 120-character name: over the 124 a command may hold.
    const std::string long_name(120, 'A');
    struct Case {
        std::string name;
        bool sync_fails;
        bool delete_stops;
        std::string message;
        std::string line;
    } cases[] = {
        {long_name, false, false, "Illegal function call",
         long_name + " was NOT archived: Illegal function call"},
        // Not on the disk is not archived.
        {"ACT.LOG", true, false, "Device I/O error", "ACT.LOG was NOT archived: Device I/O error"},
        {"ACT.LOG", false, true, "Out of memory", "ACT.LOG was NOT deleted."},
    };
    for (const Case& c : cases) {
        reset_fake_host();
        fake_host().sync_fails = c.sync_fails;
        fake_host().delete_stops = c.delete_stops;
        RunState state = started(c.name.c_str(), false, true);
        RunEnded end = archive(state);
        EXPECT_EQ(end.status, 1) << c.message;
        EXPECT_EQ(end.fatal_message, c.message);
        EXPECT_EQ(file_at(c.name),
                  note(c.name, "PKZIP", "01-15-1993 23:59:02", false) + c.line + "\r\n");
    }
}

// Exit status 0 is no proof: the log goes only when an archive that the
// archiver made or changed holds it whole. In keep mode the report and the
// status tell the truth too.
TEST(ArchiveRun, AnArchiveThatDoesNotHoldTheLogIsAFailure) {
    struct Case {
        std::string makes;
        bool stale; ///< an archive of the day that holds the log was there before
        std::string why;
    } cases[] = {
        {"nothing", false, "no archive 011593 was made"},
        {"nothing", true, "no archive 011593 was made"},
        {"other", false, "011593.TAR does not hold ACT.LOG"},
        {"garbage", false, "cannot read 011593.TAR"},
    };
    std::string log = "board 1\r\n";
    for (const Case& c : cases) {
        for (bool keep : {false, true}) {
            std::string what = c.makes + (c.stale ? ", stale" : "") + (keep ? ", kept" : "");
            reset_fake_host();
            put_file("ACT.LOG", log);
            fake_host().archiver_makes = c.makes;
            std::string first = note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", keep);
            if (c.stale) // what an earlier run could have left: the log with this very note
                put_file("011593.TAR", tar_holding("ACT.LOG", *file_at("ACT.LOG") + first));
            RunState state = started("ACT.LOG", keep, true);
            RunEnded end = archive(state);
            EXPECT_EQ(end.status, 2) << what;
            EXPECT_EQ(fake_host().events,
                      (Lines{"turn .", "open ACT.LOG", "run PKZIP 011593 ACT.LOG", "open ACT.LOG"}))
                << what;
            EXPECT_EQ(fake_host().console.back(), "Archive program failed   > " + c.why) << what;
            EXPECT_EQ(file_at("ACT.LOG"),
                      log + first + "ACT.LOG was NOT archived: " + c.why + "\r\n")
                << what;
        }
    }
}

// The log read back may have grown since the note: the board goes on.
TEST(ArchiveRun, AnArchiveOfTheLogWithLaterLinesHoldsIt) {
    reset_fake_host();
    put_file("ACT.LOG", "board 1\r\n");
    fake_host().board = [](const std::string& step) {
        if (step == "run PKZIP 011593 ACT.LOG")
            board_append("ACT.LOG", "board 2\r\n");
    };
    RunState state = started("ACT.LOG", true, true);
    EXPECT_EQ(archive(state).status, 0);
    EXPECT_EQ(fake_host().console.back(), "Activity log archived to > 011593");
}

// The built-in PKZIP adds the log to a day's zip only where that zip is
// the log's own archive's: the log's owner and group, a mode no wider than
// the log's and the umask's. Else the next name whose zip is, or that has
// none.
TEST(ArchiveRun, TheBuiltInPkzipAddsOnlyToAZipOwnedAsTheLogsOwnArchive) {
    struct Zip {
        std::string name;
        std::string owner;
        unsigned mode;
    };
    struct Case {
        std::string what;
        std::vector<Zip> there;
        std::string log_owner = "sysop";
        unsigned log_mode = 0644;
        unsigned new_file_mode = 0644; ///< what the umask leaves of 0666
        std::string name;              ///< empty: none is free
    } cases[] = {
        {"the log's own zip", {{"011593.ZIP", "sysop", 0644}}, "sysop", 0644, 0644, "011593"},
        {"a narrower one", {{"011593.ZIP", "sysop", 0600}}, "sysop", 0644, 0644, "011593"},
        {"the board's log, its zip", {{"011593.ZIP", "bbs", 0644}}, "bbs", 0644, 0644, "011593"},
        {"another owner's", {{"011593.ZIP", "bbs", 0644}}, "sysop", 0600, 0644, "011593_2"},
        {"another owner's, the same mode",
         {{"011593.ZIP", "bbs", 0644}},
         "sysop",
         0644,
         0644,
         "011593_2"},
        {"wider than the log", {{"011593.ZIP", "sysop", 0644}}, "sysop", 0600, 0644, "011593_2"},
        {"wider than the umask", {{"011593.ZIP", "sysop", 0644}}, "sysop", 0644, 0600, "011593_2"},
        {"the next one's is its own",
         {{"011593.ZIP", "bbs", 0644}, {"011593_2.ZIP", "sysop", 0600}},
         "sysop",
         0600,
         0644,
         "011593_2"},
        {"the next one's is not either",
         {{"011593.ZIP", "bbs", 0644}, {"011593_2.ZIP", "bbs", 0600}},
         "sysop",
         0600,
         0644,
         "011593_3"},
        {"all nine another's",
         {{"011593.ZIP", "bbs", 0644},
          {"011593_2.ZIP", "bbs", 0644},
          {"011593_3.ZIP", "bbs", 0644},
          {"011593_4.ZIP", "bbs", 0644},
          {"011593_5.ZIP", "bbs", 0644},
          {"011593_6.ZIP", "bbs", 0644},
          {"011593_7.ZIP", "bbs", 0644},
          {"011593_8.ZIP", "bbs", 0644},
          {"011593_9.ZIP", "bbs", 0644}},
         "sysop",
         0600,
         0644,
         ""},
    };
    for (const Case& c : cases) {
        reset_fake_host();
        fake_host().new_file_mode = c.new_file_mode;
        put_file("zev.cfg", "PKZIP\r\n");
        put_file("ACT.LOG", "board 1\r\n");
        file_named("ACT.LOG")->owner = c.log_owner;
        file_named("ACT.LOG")->mode = c.log_mode;
        for (const Zip& zip : c.there) {
            put_file(zip.name, "an earlier run's archive");
            file_named(zip.name)->owner = zip.owner;
            file_named(zip.name)->mode = zip.mode;
        }
        RunState state = started("ACT.LOG", false, false);
        RunEnded end = archive(state);
        if (c.name.empty()) {
            EXPECT_EQ(end.status, 2) << c.what;
            EXPECT_EQ(fake_host().console.back(),
                      "Archive program failed   > no free archive name for 011593")
                << c.what;
            EXPECT_EQ(fake_host().archives.size(), 0u) << c.what;
            continue;
        }
        EXPECT_EQ(end.status, 0) << c.what;
        EXPECT_EQ(state.archive_name, c.name) << c.what;
        ASSERT_EQ(fake_host().archives.size(), 1u) << c.what;
        EXPECT_EQ(fake_host().archives[0].first, c.name) << c.what;
    }
}

// zip, 7z and tar would replace what the day's first run archived: any
// archiver but the built-in PKZIP gets the next free name.
TEST(ArchiveRun, ASecondRunOnOneDayGetsTheNextFreeName) {
    struct Case {
        Lines there;
        bool pkzip;
        std::string name; ///< empty: none is free
    } cases[] = {
        {{}, false, "011593"},
        {{"011593.zip"}, false, "011593_2"},
        {{"011593"}, false, "011593_2"},
        {{"011593.TAR.GZ", "011593_2.7z", "011593_3"}, false, "011593_4"},
        {{"011593x.zip", "0115930.zip"}, false, "011593"}, // other names
        {{"011593.ZIP"}, true, "011593"},                  // it adds ACT~2.LOG
        {{"011593.zip", "011593_2.zip", "011593_3.zip", "011593_4.zip", "011593_5.zip",
          "011593_6.zip", "011593_7.zip", "011593_8.zip", "011593_9.zip"},
         false,
         ""},
    };
    for (const Case& c : cases) {
        reset_fake_host();
        put_file("zev.cfg", c.pkzip ? "PKZIP\r\n" : "zip -q\r\n");
        put_file("ACT.LOG", "board 1\r\n");
        for (const std::string& name : c.there)
            put_file(name, "an earlier run's archive");
        RunState state = started("ACT.LOG", false, false);
        RunEnded end = archive(state);
        std::string what = c.there.empty() ? "none" : c.there.back();
        if (c.name.empty()) {
            EXPECT_EQ(end.status, 2) << what;
            EXPECT_EQ(fake_host().console.back(),
                      "Archive program failed   > no free archive name for 011593");
            EXPECT_EQ(file_at("ACT.LOG"), "board 1\r\n"); // before the first note
            EXPECT_EQ(fake_host().archives.size(), 0u);
            continue;
        }
        EXPECT_EQ(end.status, 0) << what;
        EXPECT_EQ(state.archive_name, c.name) << what;
        EXPECT_EQ(fake_host().console[1], "Activity log archived to > " + c.name) << what;
        ASSERT_EQ(fake_host().archives.size(), 1u) << what;
        EXPECT_EQ(fake_host().archives[0].first, c.name) << what;
        for (const std::string& name : c.there)
            EXPECT_EQ(file_at(name), "an earlier run's archive") << what;
    }
}

// The log is the name as typed when that names a file, else the DOS name;
// found once, before the first note, and every step acts on that file.
TEST(ArchiveRun, TheLogIsTheNameAsTypedWhenItNamesAFile) {
    const std::string old = "board\r\n";
    const std::string stray = "not the log\r\n";
    struct Case {
        const char* what;
        std::string tail;
        Lines files;     // made before the run, holding `old`; a second one `stray`
        std::string log; // the file archived and replaced
    } cases[] = {
        {"typed spelling beside a case variant", "act.log", {"act.log", "ACT.LOG"}, "act.log"},
        {"typed spelling missing: the DOS name", "act.log", {"ACT.LOG"}, "ACT.LOG"},
        {"a long name",
         "bbs_activity.log /k",
         {"bbs_activity.log", "BBS_ACTIVITY.LOG"},
         "bbs_activity.log"},
        {"a tail that is not the name: the DOS name", "other", {"ACT.LOG", "act.log"}, "ACT.LOG"},
    };
    for (const Case& c : cases) {
        reset_fake_host();
        fake_host().tail = c.tail;
        put_file(c.files[0], old);
        if (c.files.size() > 1)
            put_file(c.files[1], stray);
        std::string word = dos_upper(c.log);
        RunState state = started(word.c_str(), false, true);
        RunEnded end = archive(state);
        EXPECT_EQ(end.status, 0) << c.what << ": " << end.fatal_message;
        ASSERT_EQ(fake_host().archives.size(), 1u) << c.what;
        EXPECT_EQ(fake_host().archives[0].second,
                  old + note(word, "PKZIP", "01-15-1993 23:59:02", false))
            << c.what;
        EXPECT_EQ(file_at(c.log), note(word, "PKZIP", "01-15-1993 23:59:02", false)) << c.what;
        for (const std::string& other : c.files) {
            if (other != c.log) {
                EXPECT_EQ(file_at(other), other == c.files[0] ? old : stray) << c.what;
            }
        }
    }
}

// A file that appears under the typed spelling during the run does not
// change which file the run acts on.
TEST(ArchiveRun, TheLogIsFoundOnceBeforeTheFirstNote) {
    reset_fake_host();
    fake_host().tail = "act.log";
    put_file("ACT.LOG", "board\r\n");
    fake_host().board = [](const std::string& step) {
        if (step == "turn ." && !file_named("act.log"))
            put_file("act.log", "stray\r\n");
    };
    RunState state = started("ACT.LOG", true, true);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(file_at("act.log"), "stray\r\n");
    EXPECT_EQ(file_at("ACT.LOG"),
              "board\r\n" + note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", true));
}

// A blank or a tab in the name: the fatal stop before anything is written
// or run, whatever the typed name would find.
TEST(ArchiveRun, ABlankInTheNameStopsBeforeAnythingIsWritten) {
    for (const char* name : {"act log.txt", "act\tlog.txt"}) {
        reset_fake_host();
        fake_host().tail = name;
        put_file(name, "board\r\n");
        put_file("ACT", "other\r\n");
        std::string word = dos_upper(name);
        RunState state = started(word.c_str(), false, true);
        RunEnded end = archive(state);
        EXPECT_EQ(end.status, 1) << name;
        EXPECT_EQ(end.fatal_message, "Bad file name") << name;
        EXPECT_EQ(file_at(name), "board\r\n") << name;
        EXPECT_EQ(file_at("ACT"), "other\r\n") << name;
        for (const std::string& event : fake_host().events)
            EXPECT_TRUE(event.rfind("run ", 0) != 0 && event.rfind("open ", 0) != 0)
                << name << ": " << event;
    }
}

// A root's run that its check of the places let go on (`line` empty), or
// stopped before zev.cfg was read with `line` on standard error; true for
// the one stopped.
bool expect_root_check(const RunEnded& end, const char* what, const std::string& line) {
    if (line.empty()) {
        EXPECT_EQ(end.status, 0) << what;
        return false;
    }
    EXPECT_EQ(end.status, 1) << what;
    EXPECT_EQ(end.fatal_message, "Access denied") << what;
    EXPECT_EQ(fake_host().error_output, Lines{line}) << what;
    EXPECT_EQ(fake_host().events, Lines{"let go"}) << what; // zev.cfg not even read
    return true;
}

// Run as the administrator, a directory another user may plant names in
// stops the run before zev.cfg is read or anything written: the working
// directory and the log's must be root's alone, one above them may also be
// sticky and root's (as /tmp).
TEST(ArchiveRun, AsRootADirectoryOthersMayWriteStopsTheRunFirst) {
    auto place = [](const char* path, std::uint32_t owner, std::uint32_t group, const char* mode) {
        std::string m = mode; // "ugos": owner, group, others may write; sticky
        return Place{path, owner, group, m[0] == 'w', m[1] == 'w', m[2] == 'w', m[3] == 't'};
    };
    Place root_dir = place("/", 0, 0, "w---");
    Place tmp = place("/tmp", 0, 0, "wwwt");
    struct Case {
        const char* what;
        std::vector<Place> working; ///< "." and the directories above it
        std::string line;           ///< standard error; "" when the run goes on
    } cases[] = {
        {"root's alone",
         {place("/srv/logs", 0, 0, "w---"), place("/srv", 0, 0, "w---"), root_dir},
         ""},
        {"below /tmp", {place("/tmp/logs", 0, 0, "w---"), tmp, root_dir}, ""},
        {"group root may write", {place("/srv/logs", 0, 0, "ww--"), root_dir}, ""},
        {"the board's own",
         {place("/srv/logs", 1000, 1000, "w---"), root_dir},
         "zev: /srv/logs: writable by bbs: run ZEV as that user (crontab -u bbs, or User= in the "
         "service)"},
        {"owned, not writable",
         {place("/srv/logs", 1000, 0, "----"), root_dir},
         "zev: /srv/logs: owned by bbs: run ZEV as that user (crontab -u bbs, or User= in the "
         "service)"},
        {"the board's group may write",
         {place("/srv/logs", 0, 1000, "ww--"), root_dir},
         "zev: /srv/logs: writable by the group bbs: run ZEV as the board's user (crontab -u, or "
         "User= in the service)"},
        {"sticky, for everyone",
         {place("/srv/logs", 0, 0, "wwwt"), root_dir},
         "zev: /srv/logs: writable by every user: run ZEV as the board's user (crontab -u, or "
         "User= in the service)"},
        {"a directory above of the board's",
         {place("/srv/bbs/logs", 0, 0, "w---"), place("/srv/bbs", 1000, 1000, "w---"), root_dir},
         "zev: /srv/bbs: writable by bbs: run ZEV as that user (crontab -u bbs, or User= in the "
         "service)"},
        {"a directory above, sticky but the board's",
         {place("/srv/bbs/logs", 0, 0, "w---"), place("/srv/bbs", 1000, 0, "wwwt"), root_dir},
         "zev: /srv/bbs: writable by bbs: run ZEV as that user (crontab -u bbs, or User= in the "
         "service)"},
    };
    for (const Case& c : cases) {
        reset_fake_host();
        put_file("zev.cfg", "ZIP -Q\r\n");
        fake_host().as_root = true;
        fake_host().places["."] = c.working;
        RunState state = started("ACT.LOG", false, false);
        RunEnded end = archive(state);
        if (expect_root_check(end, c.what, c.line)) {
            EXPECT_EQ(names_in("."), Lines{"zev.cfg"}) << c.what;
        }
    }
}

// The log's directory is checked by its path as typed, name by name as
// the system follows it: each directory on the way, with the users and
// groups its ACL lets write it, and each link and where it leads, before
// it is followed. A name on the way that another user may change would
// let that user point the run elsewhere after the check.
TEST(ArchiveRun, AsRootTheLogsPathIsCheckedAsTyped) {
    auto place = [](std::uint32_t owner, std::uint32_t group, const char* mode) {
        std::string m = mode; // "ugos": owner, group, others may write; sticky
        return Place{"", owner, group, m[0] == 'w', m[1] == 'w', m[2] == 'w', m[3] == 't'};
    };
    auto with_acl = [](Place p, std::vector<std::uint32_t> users,
                       std::vector<std::uint32_t> groups) {
        p.acl_users = std::move(users);
        p.acl_groups = std::move(groups);
        return p;
    };
    auto link = [](std::uint32_t owner, const char* target) {
        Place p{"", owner, 0, true, false, false, false};
        p.directory = false;
        p.link = true;
        p.target = target;
        return p;
    };
    const std::string run_as_bbs =
        ": run ZEV as that user (crontab -u bbs, or User= in the service)";
    const std::string run_as_board =
        ": run ZEV as the board's user (crontab -u, or User= in the service)";
    struct Case {
        const char* what;
        std::map<std::string, Place> names; ///< all others: root's alone
        std::string line;                   ///< standard error; "" when the run goes on
    } cases[] = {
        {"root's alone", {}, ""},
        {"an ACL entry lets the board write the log's directory",
         {{"C:\\BBS", with_acl(place(0, 0, "w---"), {1000}, {})}},
         "zev: C:\\BBS: writable by bbs" + run_as_bbs},
        {"an ACL entry lets the board's group write a directory above",
         {{"C:\\", with_acl(place(0, 0, "w---"), {}, {1000})}},
         "zev: C:\\: writable by the group bbs" + run_as_board},
        {"ACL entries for root alone", {{"C:\\BBS", with_acl(place(0, 0, "w---"), {0}, {0})}}, ""},
        {"a link of root's to a directory of root's", {{"C:\\BBS", link(0, "C:\\SRV\\LOGS")}}, ""},
        {"a link whose target passes through the board's directory",
         {{"C:\\BBS", link(0, "C:\\HOME\\BBS\\LOGS")},
          {"C:\\HOME\\BBS", place(1000, 1000, "w---")}},
         "zev: C:\\HOME\\BBS: writable by bbs" + run_as_bbs},
        {"a link to a relative target, through the board's directory",
         {{"C:\\BBS", link(0, "OPEN\\..\\LOGS")},
          {"C:\\OPEN", place(0, 0, "wwwt")},
          {"C:\\LOGS", place(0, 1000, "ww--")}},
         "zev: C:\\LOGS: writable by the group bbs" + run_as_board},
        {"the board's link in a sticky directory",
         {{"C:\\", place(0, 0, "wwwt")}, {"C:\\BBS", link(1000, "C:\\SRV")}},
         "zev: C:\\BBS: a link owned by bbs" + run_as_bbs},
        {"root's link in a sticky directory",
         {{"C:\\", place(0, 0, "wwwt")}, {"C:\\BBS", link(0, "C:\\SRV")}},
         ""},
        {"a link to a sticky directory, which must be root's alone",
         {{"C:\\BBS", link(0, "C:\\TMP")}, {"C:\\TMP", place(0, 0, "wwwt")}},
         "zev: C:\\TMP: writable by every user" + run_as_board},
    };
    for (const Case& c : cases) {
        reset_fake_host();
        put_file("zev.cfg", "ZIP -Q\r\n");
        put_file("C:\\BBS\\ACT.LOG", "old\r\n");
        fake_host().as_root = true;
        fake_host().places_by_name = c.names;
        RunState state = started("C:\\BBS\\ACT.LOG", false, false);
        RunEnded end = archive(state);
        if (expect_root_check(end, c.what, c.line)) {
            EXPECT_EQ(file_at("C:\\BBS\\ACT.LOG"), "old\r\n") << c.what;
        }
    }
}

} // namespace
