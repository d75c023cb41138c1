// read_first_line and append_lines on real files, each failure through the
// real fatal stop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/interpreter/interpreter.h"
#include "tests/host_test_util.h"

namespace {

using namespace std::string_literals;

// The outcome of a host call: the text it gave, or the message it stopped with.
std::string outcome(const ChildRun& run) {
    if (run.status == 0)
        return "ok:" + run.out;
    std::string prefix = "\r\n";
    std::size_t at = run.out.find(" in module ZEV      at address ");
    if (run.status != 1 || run.out.rfind(prefix, 0) != 0 || at == std::string::npos)
        return "unexpected status " + std::to_string(run.status) + ": " + run.out;
    // The address is SSSS:OOOO and the report ends the output.
    std::string address = run.out.substr(at + 31);
    EXPECT_EQ(address.size(), 11u) << run.out;
    EXPECT_EQ(address.substr(4, 1) + address.substr(9), ":\r\n") << run.out;
    return "fatal:" + run.out.substr(2, at - 2);
}

enum class Setup { Content, Missing, Directory, ReadOnly, Fifo, Link };

struct ReadCase {
    const char* what;
    Setup setup;
    std::string bytes;
    const char* name;
    std::string expected;
};

TEST(ReadFirstLine, ReadsOrStopsWithTheMessage) {
    const ReadCase cases[] = {
        {"crlf", Setup::Content, "zip -q\r\nnext\r\n", "ZEV.CFG", "ok:zip -q"},
        {"no line end", Setup::Content, "PKZIP", "zev.cfg", "ok:PKZIP"},
        {"lf ends the line", Setup::Content, "PKZIP\nnext\n", "ZEV.CFG", "ok:PKZIP"},
        {"lf after cr", Setup::Content, "zip -q\r\n", "ZEV.CFG", "ok:zip -q"},
        {"nuls", Setup::Content, "\0\0"s, "ZEV.CFG", "ok:"},
        {"empty", Setup::Content, "", "ZEV.CFG", "fatal:Input past end of file"},
        {"1Ah first", Setup::Content, "\x1azip", "ZEV.CFG", "fatal:Input past end of file"},
        {"missing", Setup::Missing, "", "ZEV.CFG", "fatal:File not found"},
        {"missing dir", Setup::Missing, "", "NODIR\\ZEV.CFG", "fatal:Path not found"},
        {"directory", Setup::Directory, "", "ZEV.CFG", "fatal:Path/File access error"},
        {"read-only", Setup::ReadOnly, "PKZIP\r\n", "ZEV.CFG", "ok:PKZIP"},
        {"bad name", Setup::Missing, "", "ZEV.CFG.OLD", "fatal:Bad file name"},
        {"empty name", Setup::Missing, "", "", "fatal:Bad file name or number"},
        {"drive", Setup::Missing, "", "D:ZEV.CFG", "fatal:Device unavailable"},
    };
    for (const ReadCase& c : cases) {
        TempDir dir;
        if (c.setup == Setup::Directory)
            std::filesystem::create_directory("zev.cfg");
        if (c.setup == Setup::Content || c.setup == Setup::ReadOnly)
            write_file("zev.cfg", c.bytes);
        if (c.setup == Setup::ReadOnly)
            chmod("zev.cfg", 0444);
        std::string name = c.name;
        EXPECT_EQ(outcome(run_in_child([&] { return read_first_line(name); })), c.expected)
            << c.what;
    }
}

// zev.cfg must be a plain file: a FIFO is refused at once, not waited on.
TEST(ReadFirstLine, RefusesAFifoWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo("zev.cfg", 0600), 0);
    ChildRun run = run_in_child([] { return read_first_line("ZEV.CFG"); });
    EXPECT_EQ(outcome(run), "fatal:Path/File access error");
}

enum class Hold { None, Ofd, Fcntl };

struct AppendCase {
    const char* what;
    Setup setup;
    std::string before;
    Hold hold;
    const char* name;
    std::string after;    // the log afterwards
    const char* expected; // "ok:" or the fatal message
};

TEST(AppendLines, AppendsOrStopsWithTheMessage) {
    const std::vector<Text> note = {"first", "", "third"};
    const std::string lines = "first\r\n\r\nthird\r\n";
    const std::string far_eof = "head\x1a" + std::string(200, 'y');
    const std::string long_tail = "abc\x1a" + std::string(40, 'z');
    const std::string board_after_eof = "old line\r\n\x1a"
                                        "board line 1\r\nboard line 2\r\n";
    const AppendCase cases[] = {
        {"missing", Setup::Missing, "", Hold::None, "ACT.LOG", lines, "ok:"},
        {"at the end", Setup::Content, "old\r\n", Hold::None, "act.log", "old\r\n" + lines, "ok:"},
        // The note goes over 1Ah bytes only when nothing else follows them,
        // and never runs into a last line that has no line end.
        {"over last 1Ah", Setup::Content, "old\r\n\x1a", Hold::None, "ACT.LOG", "old\r\n" + lines,
         "ok:"},
        {"first of 1Ahs", Setup::Content, "old\r\n\x1a\x1a\x1a", Hold::None, "ACT.LOG",
         "old\r\n" + lines, "ok:"},
        {"never shortened", Setup::Content, "old\r\n" + std::string(40, '\x1a'), Hold::None,
         "ACT.LOG", "old\r\n" + lines + std::string(40 - lines.size(), '\x1a'), "ok:"},
        {"1Ah after a cut line", Setup::Content, "old\x1a", Hold::None, "ACT.LOG",
         "old\r\n" + lines, "ok:"},
        {"1Ah too early", Setup::Content, far_eof, Hold::None, "ACT.LOG", far_eof + "\r\n" + lines,
         "ok:"},
        {"lines after a 1Ah", Setup::Content, board_after_eof, Hold::None, "ACT.LOG",
         board_after_eof + lines, "ok:"},
        {"text after a 1Ah", Setup::Content, long_tail, Hold::None, "ACT.LOG",
         long_tail + "\r\n" + lines, "ok:"},
        {"no line end", Setup::Content, "board line 2", Hold::None, "ACT.LOG",
         "board line 2\r\n" + lines, "ok:"},
        {"a lone LF ends it", Setup::Content, "old\n", Hold::None, "ACT.LOG", "old\n" + lines,
         "ok:"},
        {"read-only", Setup::ReadOnly, "old", Hold::None, "ACT.LOG", "old",
         "fatal:Path/File access error"},
        {"directory", Setup::Directory, "", Hold::None, "ACT.LOG", "",
         "fatal:Path/File access error"},
        {"missing dir", Setup::Missing, "", Hold::None, "NODIR\\ACT.LOG", "",
         "fatal:Path not found"},
        {"open file lock held", Setup::Content, "old", Hold::Ofd, "ACT.LOG", "old",
         "fatal:Permission denied"},
        {"fcntl held", Setup::Content, "old", Hold::Fcntl, "ACT.LOG", "old",
         "fatal:Permission denied"},
        {"empty name", Setup::Missing, "", Hold::None, "", "", "fatal:Bad file name or number"},
        {"other drive", Setup::Missing, "", Hold::None, "D:\\ACT.LOG", "", "fatal:File not found"},
        // Only a plain file is a log: nothing is written through a link,
        // into a FIFO or to a device, and nothing waits on them.
        {"fifo", Setup::Fifo, "", Hold::None, "ACT.LOG", "", "fatal:Path/File access error"},
        {"symbolic link", Setup::Link, "old", Hold::None, "ACT.LOG", "old",
         "fatal:Path/File access error"},
        {"device", Setup::Missing, "", Hold::None, "\\DEV\\NULL", "",
         "fatal:Path/File access error"},
    };
    for (const AppendCase& c : cases) {
        TempDir dir;
        if (c.setup == Setup::Directory)
            std::filesystem::create_directory("act.log");
        if (c.setup == Setup::Content || c.setup == Setup::ReadOnly)
            write_file("act.log", c.before);
        if (c.setup == Setup::ReadOnly)
            chmod("act.log", 0444);
        if (c.setup == Setup::Fifo) {
            ASSERT_EQ(mkfifo("act.log", 0600), 0);
        }
        if (c.setup == Setup::Link) {
            write_file("target.log", c.before);
            ASSERT_EQ(symlink("target.log", "act.log"), 0);
        }
        int held = -1;
        if (c.hold != Hold::None) {
            held = open("act.log", O_RDWR);
            struct flock range = {};
            range.l_type = F_WRLCK;
            ASSERT_EQ(fcntl(held, c.hold == Hold::Ofd ? F_OFD_SETLK : F_SETLK, &range), 0);
        }
        std::string name = c.name;
        std::string got = outcome(run_in_child([&] {
            append_lines(name, note);
            return "";
        }));
        if (held >= 0)
            close(held);
        EXPECT_EQ(got, std::string(c.expected)) << c.what;
        if (c.setup != Setup::Directory && c.setup != Setup::Fifo) {
            EXPECT_EQ(read_file("act.log"), c.after) << c.what;
        }
    }
}

// A DOS name finds the host's own spelling, and a file made anew gets the
// spelling it had before.
TEST(AppendLines, KeepsTheHostSpelling) {
    TempDir dir;
    write_file("Act.Log", "old\r\n");
    ChildRun run = run_in_child([] {
        append_lines("ACT.LOG", {"one"});
        std::filesystem::remove("Act.Log");
        append_lines("act.log", {"two"});
        return "";
    });
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file("Act.Log"), "two\r\n");
    EXPECT_FALSE(std::filesystem::exists("act.log"));
}

// A DOS component finds a host entry by the first tier that has one: the
// exact name, the name in capitals, the name's own DOS shape; within a
// tier, the first in byte order.
TEST(FindDosName, PrefersExactThenCapitalsThenShape) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"bbs_system"}, "bbs_system"},
        {{"bbs_system", "bbs_syst.em"}, "bbs_syst.em"},
        {{"bbs_system", "BBS_SYST.EM", "bbs_syst.em"}, "BBS_SYST.EM"},
        {{"bbs_system", "Bbs_System"}, "Bbs_System"},
        {{"bbs_sys.tem"}, ""},
    };
    for (const auto& [dirs, chosen] : cases) {
        TempDir dir;
        for (const std::string& name : dirs) {
            std::filesystem::create_directory(name);
            write_file(name + "/zev.cfg", name + "\r\n");
        }
        std::string got =
            outcome(run_in_child([] { return read_first_line("BBS_SYSTEM\\ZEV.CFG"); }));
        EXPECT_EQ(got, chosen.empty() ? "fatal:Path not found" : "ok:" + chosen) << dirs.front();
    }
}

// A program on PATH in any case, the first in byte order; a directory that
// changes after a search is searched again, whatever was found in it before.
TEST(SearchPath, FindsEachChangeOfAnOldDirectory) {
    TempDir dir;
    std::filesystem::create_directory("bin");
    std::string bin = dir.path + "/bin";
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    auto program = [&](const std::string& name) {
        write_file(bin + "/" + name, "#!/bin/sh\n");
        chmod((bin + "/" + name).c_str(), 0755);
    };
    // Old enough that its listing may be kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(find_program("ZZTOOL"), "");
    program("zztool");
    EXPECT_EQ(find_program("ZZTOOL"), bin + "/zztool");
    program("ZZTool");
    EXPECT_EQ(find_program("ZZTOOL"), bin + "/ZZTool");
    EXPECT_EQ(find_program("zztool"), bin + "/zztool"); // the exact spelling first
    // A name that is no longer a program is passed over.
    chmod((bin + "/ZZTool").c_str(), 0644);
    EXPECT_EQ(find_program("ZZTOOL"), bin + "/zztool");
    std::filesystem::remove(bin + "/zztool");
    EXPECT_EQ(find_program("ZZTOOL"), "");
}

} // namespace
