// The stand-in interpreter and the command text for another one, over the
// fake backend: the log's word is the run's log by its text, whatever
// other file a DOS name could find, and PKZIP by any path is the built-in.
#include <gtest/gtest.h>

#include "host/interpreter/interpreter.h"
#include "tests/fake_host.h"

namespace {

using Lines = std::vector<std::string>;

RunLog log_at(const std::string& word, const std::string& path) {
    RunLog log;
    log.word = word;
    log.path = path;
    return log;
}

TEST(Interpreter, TheLogsWordIsHandedOverAsTheLogsPath) {
    reset_fake_host();
    put_file("act.log", "log\r\n");
    put_file("ACT.LOG", "other\r\n");
    fake_host().programs = {"zip"};
    RunLog log = log_at("ACT.LOG", "act.log");
    EXPECT_TRUE(interpret("zip -q 011593 ACT.LOG", &log).ok);
    // A word that only begins with the log's word is another file's.
    EXPECT_TRUE(interpret("zip 011593 ACT.LOG2 ACT.LOG", &log).ok);
    EXPECT_EQ(fake_host().program_runs,
              (std::vector<Lines>{{"zip", "zip", "-q", "011593", "act.log"},
                                  {"zip", "zip", "011593", "ACT.LOG2", "act.log"}}));
}

TEST(Interpreter, PkzipByAnyPathIsTheBuiltInWhenNoSuchProgramIsThere) {
    for (const char* word : {"PKZIP", "pkzip.exe", "PKZIP.EXE", "C:\\PKZIP\\PKZIP.EXE",
                             "/opt/pkzip/PKZIP", "/opt/pkzip/pkzip.exe"}) {
        reset_fake_host();
        EXPECT_TRUE(interpret(std::string(word) + " -ex 011593 ACT.LOG", nullptr).ok) << word;
        EXPECT_EQ(fake_host().program_runs,
                  (std::vector<Lines>{{"", "PKZIP", "-ex", "011593", "ACT.LOG"}}))
            << word;
    }
    // Installed, it is that program; and other names are not PKZIP.
    reset_fake_host();
    fake_host().programs = {"/opt/pkzip/PKZIP.EXE"};
    EXPECT_TRUE(interpret("/opt/pkzip/PKZIP.EXE 011593 ACT.LOG", nullptr).ok);
    EXPECT_EQ(fake_host().program_runs[0][0], "/opt/pkzip/PKZIP.EXE");
    for (const char* word : {"PKZIP2", "PKZIP.COM", "PKUNZIP.EXE", "C:\\PKZIP.EXE\\ZIP"}) {
        reset_fake_host();
        Outcome run = interpret(std::string(word) + " 011593 ACT.LOG", nullptr);
        EXPECT_FALSE(run.ok) << word;
        EXPECT_EQ(run.why, "not found") << word;
        EXPECT_EQ(fake_host().console, Lines{"Bad command or file name"}) << word;
    }
}

// DEL of the log's word goes through the rotation's delete of the run's
// log (here: no new log prepared, so refused); DEL of another word is
// another file's.
TEST(Interpreter, DelOfTheLogsWordIsTheRunsLog) {
    reset_fake_host();
    put_file("act.log", "log\r\n");
    put_file("ACT.LOG", "other\r\n");
    FileState state;
    ASSERT_EQ(state_of_path("act.log", state), 0);
    RunLog log = log_at("ACT.LOG", "act.log");
    log.identity = state.identity;
    Outcome del = interpret("del ACT.LOG", &log);
    EXPECT_FALSE(del.ok);
    EXPECT_EQ(del.why, "no new log to put in its place");
    EXPECT_EQ(file_at("ACT.LOG"), "other\r\n");
    EXPECT_EQ(file_at("act.log"), "log\r\n");
    EXPECT_TRUE(interpret("del ACT.LOG", nullptr).ok);
    EXPECT_FALSE(file_at("ACT.LOG"));
    EXPECT_EQ(file_at("act.log"), "log\r\n");
}

TEST(Interpreter, AnotherInterpreterGetsTheLogsPathWhereItIsSafe) {
    struct Case {
        const char* text;
        const char* path;
        bool cmd;
        bool ok;
        const char* line; // or the reason
    } cases[] = {
        {"PKZIP 011593 ACT.LOG", "act.log", false, true, "PKZIP 011593 act.log"},
        {"del  ACT.LOG", "/srv/bbs_system/act.log", false, true, "del  /srv/bbs_system/act.log"},
        // No quoting is known for an unknown interpreter: the word stays.
        {"rec 011593 ACT.LOG", "/srv/my bbs/act.log", false, true, "rec 011593 ACT.LOG"},
        {"rec 011593 ACT.LOG", "/srv/a&b/act.log", false, true, "rec 011593 ACT.LOG"},
        {"del\tQ&A.LOG", "Q&A.LOG", true, true, "del\t\"Q&A.LOG\""},
        {"PKZIP 011593 A^B.LOG", "A^B.LOG", true, true, "PKZIP 011593 \"A^B.LOG\""},
        {"del ACT,LOG", "ACT,LOG", true, true, "del \"ACT,LOG\""},
        {"del ACTIVITYLOG", "ACTIVITY.LOG", true, true, "del ACTIVITY.LOG"},
        {"del ACTIVITYLOG", "C:\\My BBS\\ACTIVITY.LOG", true, true,
         "del \"C:\\My BBS\\ACTIVITY.LOG\""},
        // A lone % has nothing to pair with; two could name a variable.
        {"del Q%A.LOG", "Q%A.LOG", true, true, "del \"Q%A.LOG\""},
        {"del A%PATH%B.LOG", "A%PATH%B.LOG", true, false, "cmd would expand the % in A%PATH%B.LOG"},
        {"%ZIP% 011593 Q%A.LOG", "Q%A.LOG", true, false, "cmd would expand the % in Q%A.LOG"},
        // cmd /C takes the first and last quote off a line that begins
        // with one, save where they are its only two and hold a plain
        // program name: one more pair keeps them either way.
        {"\"C:\\7-Zip\\7z.exe\" a 011593 A&B.LOG", "A&B.LOG", true, true,
         "\"\"C:\\7-Zip\\7z.exe\" a 011593 \"A&B.LOG\"\""},
        {"\"C:\\7-Zip\\7z.exe\" a 011593 ACT.LOG", "ACT.LOG", true, true,
         "\"\"C:\\7-Zip\\7z.exe\" a 011593 ACT.LOG\""},
        {"\"C:\\Program Files (x86)\\7-Zip\\7z.exe\" a 011593 ACT.LOG", "ACT.LOG", true, true,
         "\"\"C:\\Program Files (x86)\\7-Zip\\7z.exe\" a 011593 ACT.LOG\""},
        {"\"C:\\7-Zip\\7z.exe\" a 011593 ACT.LOG", "ACT.LOG", false, true,
         "\"C:\\7-Zip\\7z.exe\" a 011593 ACT.LOG"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        std::size_t last = text.find_last_of(" \t");
        RunLog log = log_at(text.substr(last + 1), c.path);
        LogCommand line = with_log_path(c.text, &log, c.cmd);
        EXPECT_EQ(line.ok, c.ok) << c.text;
        EXPECT_EQ(c.ok ? line.text : line.why, c.line) << c.text;
    }
    // No log: the text as it stands.
    EXPECT_EQ(with_log_path("del ACT.LOG", nullptr, true).text, "del ACT.LOG");
    EXPECT_EQ(with_log_path(" \"%ZIPDIR%\\7z.exe\" a", nullptr, true).text,
              " \"\"%ZIPDIR%\\7z.exe\" a\"");
}

} // namespace
