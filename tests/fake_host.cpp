#include "tests/fake_host.h"

#include "dos/dos_name.h"

namespace {

FakeHost host;

std::string next(std::vector<std::string>& values) {
    std::string value = values.front();
    if (values.size() > 1)
        values.erase(values.begin());
    return value;
}

} // namespace

FakeHost& fake_host() {
    return host;
}
void reset_fake_host() {
    host = FakeHost();
}

void host_start(int, char**) {}

Text command_tail() {
    std::size_t start = host.tail.find_first_not_of(' ');
    return start == std::string::npos ? "" : dos_upper(host.tail.substr(start));
}

void clear_screen() {
    host.events.push_back("clear");
}
void console_line(std::string_view text) {
    host.console.emplace_back(text);
}
Text date_text() {
    return next(host.dates);
}
Text time_text() {
    return next(host.times);
}

Text read_first_line(std::string_view name) {
    host.events.push_back("read " + std::string(name));
    auto file = host.files.find(std::string(name));
    if (file == host.files.end())
        fatal_error("File not found");
    if (file->second.empty())
        fatal_error("Input past end of file");
    return file->second.substr(0, file->second.find('\r'));
}

RunLog append_lines(std::string_view name, const std::vector<Text>& lines) {
    if (name.empty())
        fatal_error("Bad file name or number");
    host.events.push_back("append " + std::string(name));
    for (const Text& line : lines)
        host.files[std::string(name)] += line + "\r\n";
    RunLog log;
    log.dos = std::string(name);
    log.path = std::string(name);
    return log;
}

void append_log_lines(const RunLog& log, const std::vector<Text>& lines) {
    append_lines(log.path, lines);
}

Outcome run_command(std::string_view text, const RunLog*) {
    if (text.size() > 124)
        fatal_error("Illegal function call");
    host.events.push_back("run " + std::string(text));
    if (host.delete_stops && text.substr(0, 4) == "del ")
        fatal_error("Out of memory");
    if (host.delete_removes && text.substr(0, 4) == "del ")
        host.files.erase(std::string(text.substr(4)));
    bool ok = true;
    if (!host.command_results.empty()) {
        ok = host.command_results.front();
        host.command_results.erase(host.command_results.begin());
    }
    if (!ok)
        return {false, "exit status 1"};
    return {};
}

void host_message(std::string_view text) {
    host.events.push_back("message " + std::string(text));
}

void note_if_stopped(const RunLog& log, std::string_view line) {
    host.stop_note = {log.path, std::string(line)};
}

void take_turn(std::string_view) {
    host.events.push_back("turn");
}

void finish_kept_logs(std::string_view) {}

void sync_disk() {
    host.events.push_back("sync");
    if (host.sync_fails)
        fatal_error("Device I/O error");
}

Outcome prepare_new_log(RunLog& log, const std::vector<Text>& lines) {
    host.events.push_back("prepare " + log.path);
    host.fresh = {};
    for (const Text& line : lines)
        host.fresh += line + "\r\n";
    return {};
}

Rotation finish_rotation(RunLog& log) {
    host.events.push_back("finish " + log.path);
    Rotation rotation;
    if (host.files.count(log.path)) {
        rotation.why = "the log is still there";
        return rotation;
    }
    host.files[log.path] = host.fresh;
    rotation.replaced = rotation.done = true;
    return rotation;
}

Text join_text(std::initializer_list<std::string_view> parts) {
    Text text;
    for (std::string_view part : parts)
        text += part;
    if (text.size() > 32767)
        fatal_error("Illegal function call");
    return text;
}

void normal_end(int status) {
    throw RunEnded{status, ""};
}
void fatal_error(std::string_view message) {
    auto& [name, line] = host.stop_note;
    if (!line.empty() && host.files.count(name)) {
        bool with_message = line.size() >= 2 && line.substr(line.size() - 2) == ": ";
        host.files[name] += line + (with_message ? std::string(message) : "") + "\r\n";
    }
    throw RunEnded{1, std::string(message)};
}
