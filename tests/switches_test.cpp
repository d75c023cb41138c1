// The switch scan: which switches a tail carries, what is left of the name,
// and the order of the messages.
#include <gtest/gtest.h>

#include "run/start_up.h"
#include "tests/fake_host.h"

namespace {

// Feeds command tails to the start of a run and compares what is left in a RunState and in the
// fake host. The table cases put a tail straight into source_name and call scan_options; the
// StartUp tests set it on the fake host and go through start_up. That host is shared, so each run
// resets it before setting its tail, dates or files. Console lines and events are read back from
// it afterwards, and a run that ends early shows as a thrown RunEnded.
const char* const keep = "/K eep option used.";
const char* const pkzip = "/PKZip used.";

struct ScanCase {
    const char* tail; // as left by command_tail
    const char* name;
    bool keep_log;
    bool use_pkzip;
    // In the order printed, which is last switch first: "ACT.LOG /K /P" gives pkzip, then keep.
    std::vector<std::string> messages;
};

class ScanOptions : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanOptions, LeavesNameFlagsAndMessages) {
    const ScanCase& c = GetParam();
    reset_fake_host();
    RunState state;
    // source_name is both input and result: the scan cuts the switches off its end.
    state.source_name = c.tail;
    scan_options(state);
    EXPECT_EQ(state.source_name, c.name);
    EXPECT_EQ(state.keep_log, c.keep_log);
    EXPECT_EQ(state.use_pkzip, c.use_pkzip);
    // Ends false even when switches were found, so it cannot tell later code that one was given.
    EXPECT_FALSE(state.option_seen);
    EXPECT_EQ(fake_host().console, c.messages);
}

// A switch counts only at the very end of the tail, so "/K ACT.LOG" and "ACT.LOG /K " stay whole.
// Spaces before a switch go with it, but a tab stops the cut: "ACT.LOG \t /P" leaves "ACT.LOG \t".
INSTANTIATE_TEST_SUITE_P(
    Tails, ScanOptions,
    testing::Values(ScanCase{"", "", false, false, {}}, ScanCase{"/K", "", true, false, {keep}},
                    ScanCase{"/k", "", true, false, {keep}},
                    ScanCase{"ACT.LOG", "ACT.LOG", false, false, {}},
                    ScanCase{"ACT.LOG /K /P", "ACT.LOG", true, true, {pkzip, keep}},
                    ScanCase{"ACT.LOG /P /K", "ACT.LOG", true, true, {keep, pkzip}},
                    ScanCase{"ACT.LOG/K/P", "ACT.LOG", true, true, {pkzip, keep}},
                    ScanCase{"/K ACT.LOG", "/K ACT.LOG", false, false, {}},
                    ScanCase{"ACT.LOG /K ", "ACT.LOG /K ", false, false, {}},
                    ScanCase{"ACT.LOG/KEEP", "ACT.LOG/KEEP", false, false, {}},
                    ScanCase{"ACTLOG/K", "ACTLOG", true, false, {keep}},
                    ScanCase{"ACT.LOG /K /K", "ACT.LOG", true, false, {keep, keep}},
                    ScanCase{"ACT.LOG /P /P /P", "ACT.LOG", false, true, {pkzip, pkzip, pkzip}},
                    ScanCase{"ACT.LOG\t/K", "ACT.LOG\t", true, false, {keep}},
                    ScanCase{"ACT.LOG \t /P", "ACT.LOG \t", false, true, {pkzip}},
                    ScanCase{"ACT.LOG   /K", "ACT.LOG", true, false, {keep}},
                    ScanCase{"K", "K", false, false, {}}, ScanCase{"/", "/", false, false, {}}));

TEST(StartUp, ReportsNameAndDateAfterTheBannerAndSwitches) {
    reset_fake_host();
    fake_host().tail = "  c:\\bbs\\act.log /k ";
    // Two different dates, so that the reading kept in run_date and the one reported can be told
    // apart.
    fake_host().dates = {"01-15-1993", "01-16-1993"};
    RunState state;
    start_up(state);
    // The trailing blank hides the switch, and small letters become capitals.
    EXPECT_EQ(state.source_name, "C:\\BBS\\ACT.LOG /K ");
    EXPECT_EQ(state.run_date, "01-15-1993");
    EXPECT_EQ(fake_host().events, std::vector<std::string>{"clear"});
    const std::vector<std::string>& lines = fake_host().console;
    // Thirteen banner lines, the name and the date; a switch message would make it sixteen. The
    // indexing below relies on this size.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[0], "");
    EXPECT_NE(lines[1].find("ZEV"), std::string::npos);
    EXPECT_NE(lines[1].find("V1.1"), std::string::npos);
    for (int empty : {0, 2, 4, 6, 10, 12})
        EXPECT_EQ(lines[empty], "") << "banner line " << empty + 1;
    EXPECT_EQ(lines[13], "Source file name         > C:\\BBS\\ACT.LOG /K ");
    // The report shows a fresh reading of the date, not run_date.
    EXPECT_EQ(lines[14], "Today's date is          > 01-16-1993");
}

// --help, --version and /? are the host's own questions: answered, and the
// run ends, before the screen is cleared. Every other tail names a log.
TEST(StartUp, AnswersTheHostsOwnQuestionsAndNothingElse) {
    // The answer is only the beginning of the expected message; nullptr means the tail is taken as
    // a log name and the run goes on.
    const std::pair<const char*, const char*> cases[] = {
        {"--help", "Usage: FAKEZEV LOGNAME [/K] [/P]\n"},
        {"  --HELP", "Usage: FAKEZEV LOGNAME [/K] [/P]\n"},
        {"/?", "Usage: FAKEZEV LOGNAME [/K] [/P]\n"},
        {"--Version", "ZEV V1.1 - Activity log archiver\n"},
        {"-h", "Usage: FAKEZEV LOGNAME [/K] [/P]\n"},
        {"/HELP", "Usage: FAKEZEV LOGNAME [/K] [/P]\n"},
        {"-h /k", nullptr},
        {"--help act.log", nullptr},
        {"--help ", nullptr},
        {"/? /k", nullptr},
        {"--versions", nullptr},
    };
    for (const auto& [tail, answer] : cases) {
        reset_fake_host();
        fake_host().tail = tail;
        RunState state;
        try {
            start_up(state);
            EXPECT_EQ(answer, nullptr) << tail << ": not answered";
            EXPECT_EQ(fake_host().events.front(), "clear") << tail;
        } catch (const RunEnded& end) {
            // Must stop the test here, since a null answer cannot be made into the std::string
            // below.
            ASSERT_NE(answer, nullptr) << tail << ": the run ended";
            EXPECT_EQ(end.status, 0) << tail;
            ASSERT_EQ(fake_host().events.size(), 1u) << tail;
            // rfind from position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(fake_host().events[0].rfind("message " + std::string(answer), 0), 0u)
                << tail << ": " << fake_host().events[0];
            EXPECT_TRUE(fake_host().console.empty()) << tail;
        }
    }
    // A log called -h is a log.
    reset_fake_host();
    // With a file of that name present, the same "-h" that got the help above starts a run.
    put_file("-h", "old\r\n");
    fake_host().tail = "-h";
    RunState state;
    EXPECT_NO_THROW(start_up(state));
}

// The help names the program as its host's users type it (the fake host's
// name here), and no other program name or path.
TEST(StartUp, HelpNamesTheProgramByItsHostsName) {
    reset_fake_host();
    fake_host().tail = "--help";
    RunState state;
    EXPECT_THROW(start_up(state), RunEnded);
    ASSERT_EQ(fake_host().events.size(), 1u);
    const std::string& help = fake_host().events[0];
    EXPECT_NE(help.find("\n  FAKEZEV --version   the version\n"), std::string::npos) << help;
    EXPECT_NE(help.find("zev.cfg in the working directory"), std::string::npos) << help;
    // The search minds case and the blank: "FAKEZEV " and "zev.cfg" do not match "zev ".
    for (const char* other : {"zev ", "./", "ZEV.EXE"})
        EXPECT_EQ(help.find(other), std::string::npos) << other << " in " << help;
}

} // namespace
