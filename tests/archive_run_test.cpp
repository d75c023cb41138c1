// The archive run and the note over the fake host: the order of the steps,
// the command lines, the note's lines, and where the run ends.
#include <gtest/gtest.h>

#include "note/archive_note.h"
#include "run/archive_run.h"
#include "tests/fake_host.h"

namespace {

using Lines = std::vector<std::string>;

RunEnded archive(RunState& state) {
    try {
        run_archive(state);
    } catch (const RunEnded& end) {
        return end;
    }
    ADD_FAILURE() << "run_archive returned";
    return {-1, ""};
}

RunState started(const char* name, bool keep, bool pkzip) {
    RunState state;
    state.source_name = name;
    state.keep_log = keep;
    state.use_pkzip = pkzip;
    state.run_date = "01-15-1993";
    return state;
}

std::string note(const std::string& name, const std::string& archiver, const std::string& when,
                 bool kept) {
    return name + " archived to 011593 with " + archiver + " " + when + "\r\n" + name +
           (kept ? " was NOT deleted." : " was DELETED.") +
           "\r\nZEV V1.1 - Activity log archiver\r\n* Lantern Hill BBS *\r\n\r\n";
}

TEST(ArchiveRun, KeepModeRunsTheArchiverAloneAfterOneNote) {
    reset_fake_host();
    fake_host().files["C:\\BBS\\ACT.LOG"] = "old\r\n";
    RunState state = started("C:\\BBS\\ACT.LOG", true, true);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.fatal_message, "");
    EXPECT_EQ(state.archiver, "PKZIP");
    EXPECT_EQ(state.archive_name, "011593");
    EXPECT_EQ(fake_host().events,
              (Lines{"turn", "append C:\\BBS\\ACT.LOG", "run PKZIP 011593 C:\\BBS\\ACT.LOG"}));
    EXPECT_EQ(fake_host().console,
              (Lines{"Archive program used     > PKZIP", "Activity log archived to > 011593"}));
    EXPECT_EQ(fake_host().files["C:\\BBS\\ACT.LOG"],
              "old\r\n" + note("C:\\BBS\\ACT.LOG", "PKZIP", "01-15-1993 23:59:02", true));
}

TEST(ArchiveRun, DeleteModeDeletesThenStartsTheNewLogWithTheNote) {
    reset_fake_host();
    fake_host().files["zev.cfg"] = "ZIP -Q\r\n";
    fake_host().files["ACT.LOG"] = "old\r\n";
    fake_host().times = {"23:59:02", "23:59:07"};
    RunState state = started("ACT.LOG", false, false);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(fake_host().events,
              (Lines{"read zev.cfg", "turn", "append ACT.LOG", "run ZIP -Q 011593 ACT.LOG", "sync",
                     "prepare ACT.LOG", "run del ACT.LOG", "finish ACT.LOG"}));
    EXPECT_EQ(fake_host().console,
              (Lines{"Archive program used     > ZIP -Q", "Activity log archived to > 011593",
                     "Deleting                 > ACT.LOG"}));
    EXPECT_EQ(fake_host().files["ACT.LOG"],
              note("ACT.LOG", "ZIP -Q", "01-15-1993 23:59:07", false));
}

// A log still there after the delete is a failure: no second note, which
// would claim a new log, and the log says that it was not deleted.
TEST(ArchiveRun, ALogLeftByTheDeleteIsAFailureWithStatus2) {
    reset_fake_host();
    fake_host().delete_removes = false;
    RunState state = started("ACT.LOG", false, true);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(fake_host().console.back(), "Delete failed            > the log is still there");
    EXPECT_EQ(fake_host().events,
              (Lines{"turn", "append ACT.LOG", "run PKZIP 011593 ACT.LOG", "sync",
                     "prepare ACT.LOG", "run del ACT.LOG", "finish ACT.LOG", "append ACT.LOG"}));
    EXPECT_EQ(fake_host().files["ACT.LOG"], note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", false) +
                                                "ACT.LOG was NOT deleted.\r\n");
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
                  (Lines{"turn", "append ACT.LOG", "run PKZIP 011593 ACT.LOG", "append ACT.LOG"}));
        EXPECT_EQ(fake_host().console.back(), "Archive program failed   > exit status 1");
        EXPECT_EQ(fake_host().files["ACT.LOG"],
                  note("ACT.LOG", "PKZIP", "01-15-1993 23:59:02", keep) +
                      "ACT.LOG was NOT archived: exit status 1\r\n");
    }
}

TEST(ArchiveRun, AnEmptyFirstLineIsARefusalAndANormalEnd) {
    reset_fake_host();
    fake_host().files["zev.cfg"] = "\r\nPKZIP\r\n";
    RunState state = started("ACT.LOG", false, false);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.fatal_message, "");
    EXPECT_EQ(fake_host().console,
              Lines{"No archive program specified in ZEV.CFG, program ended without functioning."});
    EXPECT_EQ(fake_host().events, Lines{"read zev.cfg"});
}

TEST(ArchiveRun, TheArchiveNameComesFromTheStartUpDate) {
    reset_fake_host();
    fake_host().dates = {"01-16-1993"}; // midnight has passed since the start-up
    RunState state = started("ACT.LOG", true, true);
    state.run_date = "12-31-1999";
    archive(state);
    EXPECT_EQ(state.archive_name, "123199");
    EXPECT_EQ(fake_host().events[2], "run PKZIP 123199 ACT.LOG");
    EXPECT_EQ(fake_host().files["ACT.LOG"].substr(0, 54),
              "ACT.LOG archived to 123199 with PKZIP 01-16-1993 23:59");
}

TEST(ArchiveRun, AnEmptyNameStopsAtTheFirstNoteBeforeAnyCommand) {
    reset_fake_host();
    RunState state = started("", false, true);
    RunEnded end = archive(state);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.fatal_message, "Bad file name or number");
    EXPECT_EQ(fake_host().events, Lines{"turn"});
    EXPECT_EQ(fake_host().console.size(), 2u); // the report lines came first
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
        EXPECT_EQ(fake_host().files[c.name],
                  note(c.name, "PKZIP", "01-15-1993 23:59:02", false) + c.line + "\r\n");
    }
}

} // namespace
