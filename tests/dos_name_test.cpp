// Name completion and shaping, and every "Bad file name" rule.
#include <gtest/gtest.h>

#include "dos/dos_name.h"

namespace {

struct NameCase {
    const char* name;
    const char* cwd;
    const char* full;  // the completed name; empty when it fails
    const char* error; // the failure's message; empty when it is good
};

class ShapeDosName : public testing::TestWithParam<NameCase> {};

TEST_P(ShapeDosName, CompletesShapesOrRefuses) {
    const NameCase& c = GetParam();
    DosPath path = shape_dos_name(c.name, c.cwd);
    EXPECT_EQ(path.error, c.error) << c.name;
    if (*c.error == '\0') {
        EXPECT_EQ(path.full, c.full) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShapeDosName,
    testing::Values(
        // Completion and shaping.
        NameCase{"act.log", "/bbs", "C:\\BBS\\ACT.LOG", ""},
        NameCase{"c:\\bbs\\act.log", "/home", "C:\\BBS\\ACT.LOG", ""},
        NameCase{"C:ACT.LOG", "/bbs", "C:\\BBS\\ACT.LOG", ""},
        NameCase{"/home/sysop/act.log", "/", "C:\\HOME\\SYSOP\\ACT.LOG", ""},
        NameCase{"ACTIVITYLOG", "/bbs", "C:\\BBS\\ACTIVITY.LOG", ""},
        NameCase{"ACTIVITYLOGFILE", "/", "C:\\ACTIVITY.LOG", ""},
        NameCase{"ACT.LOG ", "/bbs", "C:\\BBS\\ACT.LOG", ""},
        NameCase{"ACT.LOGFILE", "/", "C:\\ACT.LOG", ""},
        NameCase{"MY LOG.TXT", "/", "C:\\MY LOG.TXT", ""}, NameCase{"ACT.", "/", "C:\\ACT", ""},
        NameCase{".\\LOGS\\..\\ACT.LOG", "/bbs", "C:\\BBS\\ACT.LOG", ""},
        NameCase{"..\\ACT.LOG", "/bbs/node1", "C:\\BBS\\ACT.LOG", ""},
        NameCase{"\\", "/bbs", "C:\\", ""},
        // The working directory is host reality: not split, not refused.
        NameCase{"act.log", "/var/board-logs.daily", "C:\\VAR\\BOARD-LOGS.DAILY\\ACT.LOG", ""},
        // Refusals.
        NameCase{"", "/", "", "Bad file name or number"},
        NameCase{"ACT.LOG.BAK", "/", "", "Bad file name"},
        NameCase{"A..B", "/", "", "Bad file name"}, NameCase{"...", "/", "", "Bad file name"},
        NameCase{".LOG", "/", "", "Bad file name"},
        NameCase{"..X\\ACT.LOG", "/", "", "Bad file name"},
        NameCase{"ACTIVITYL.OG", "/", "", "Bad file name"},
        NameCase{"..\\..\\ACT.LOG", "/bbs", "", "Bad file name"},
        NameCase{"\\..\\ACT.LOG", "/bbs", "", "Bad file name"},
        NameCase{"ACT:LOG", "/", "", "Bad file name"},
        NameCase{"1:ACT.LOG", "/", "", "Bad file name"},
        NameCase{"ACT\x01.LOG", "/", "", "Bad file name"},
        NameCase{"ACT\t.LOG", "/", "", "Bad file name"},
        NameCase{"D:ACT.LOG", "/", "", "Device unavailable"},
        NameCase{"d:\\ACT.LOG", "/", "", "File not found"}));

// Each character that DOS refuses in a name.
TEST(ShapeDosName, RefusesEveryForbiddenCharacter) {
    for (char c : std::string("\"|+,;<=>[]*?")) {
        std::string name = std::string("AC") + c + "T.LOG";
        EXPECT_EQ(shape_dos_name(name, "/").error, "Bad file name") << name;
    }
}

// The full path, drive and working directory included, may have 129 bytes.
TEST(ShapeDosName, LimitsTheFullPathTo129Bytes) {
    std::string cwd = "/" + std::string(118, 'D'); // "C:\" + 118 + "\ACT.LOG" = 129 bytes
    EXPECT_EQ(shape_dos_name("ACT.LOG", cwd).full.size(), 129u);
    EXPECT_EQ(shape_dos_name("ACT.LOG", cwd).error, "");
    EXPECT_EQ(shape_dos_name("ACTS.LOG", cwd).error, "Bad file name");
}

TEST(DosCase, TouchesOnlyAsciiLetters) {
    EXPECT_EQ(dos_upper("abz\x82\xe9{}"), "ABZ\x82\xe9{}");
    EXPECT_EQ(dos_lower("ABZ\x90[]"), "abz\x90[]");
}

// A host name's own DOS shape, by which a name typed the DOS way finds it.
TEST(DosShape, ShapesAHostNameOrCannot) {
    const std::pair<const char*, const char*> cases[] = {
        {"bbs_system", "BBS_SYST.EM"},
        {"act.log", "ACT.LOG"},
        {"activity.logfile", "ACTIVITY.LOG"},
        {"logs", "LOGS"},
        {"a.b.c", ""},
        {".hidden", ""},
        {"a+b", ""},
        {"tab\tname", ""},
        {"", ""},
        {"..", ""},
        {"longbasename.x", ""},
    };
    for (const auto& [host, shape] : cases)
        EXPECT_EQ(dos_shape(host), shape) << host;
}

} // namespace
