// Support of the Wine suite: programs, prefix, fixture drives, runs.
#include "tests/wine/support/wine_support.h"

#include <iconv.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string win32_program(const std::string &name)
{
    return std::string(DIRPLOT_WIN32_DIR) + "/" + name;
}

const std::vector<listing_binary> &win32_listing_programs()
{
    static const std::vector<listing_binary> all = {
        {"shipped", "dirplot.exe"}, {"readahead_on", "dirplot-ra-on.exe"}, {"readahead_off", "dirplot-ra-off.exe"}};
    return all;
}

std::string wine_prefix()
{
    return DIRPLOT_WINE_PREFIX;
}

std::string windows_path(const std::string &posix_path)
{
    return "Z:" + backslashed(posix_path);
}

std::map<std::string, std::string> wine_environment()
{
    std::map<std::string, std::string> env = {
        {"WINEPREFIX", wine_prefix()},
        {"WINEARCH", "win32"},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
    };
    for (const char *name : {"PATH", "HOME", "USER"})
        if (const char *v = getenv(name))
            env[name] = v;
    return env;
}

// Runs a Wine command detached from the test's pipes and waits for it. A
// Wine server or service it starts must not hold them: they would stay
// open, and the run unfinished, until that server ended. Its locale is a
// UTF-8 one: the services it starts read the drives' labels through it,
// as every run reads the host's file names.
static void run_quiet(const std::string &program, const std::vector<std::string> &args)
{
    run_options o;
    o.args = args;
    o.env = wine_environment();
    o.env["LC_ALL"] = "C.UTF-8";
    o.detached = true;
    run_program(need_command(program), o);
}

// Starts the prefix's Wine server, when none runs, so that it outlives the
// runs (for a minute after the last one), and warms up Wine's services.
static void wine_start_server(int force)
{
    static int started;
    if (started && !force)
        return;
    started = 1;
    run_quiet("wineserver", {"-p60"}); // status 2 when one is running already
    run_quiet("wine", {win32_program("attrs.exe"), "C:\\"});
}

// Ends the prefix's Wine server and starts a fresh one, which reads the
// drive table and the labels again.
static void wine_restart_server()
{
    run_quiet("wineserver", {"-k"});
    run_quiet("wineserver", {"-w"});
    wine_start_server(1);
}

std::map<char, std::string> wine_use_drives(const std::vector<wine_drive> &drives)
{
    const std::string base = wine_prefix() + "-drives";
    const std::string devices = wine_prefix() + "/dosdevices";
    fs::create_directories(base);
    std::map<char, std::string> dirs;
    std::set<std::string> wanted; // link names, "d:"
    std::string state;
    int changed = 0;
    for (const wine_drive &d : drives) {
        char lower = static_cast<char>(tolower(static_cast<unsigned char>(d.letter)));
        if (lower == 'c' || lower == 'z' || lower == tolower(wine_missing_drive))
            throw std::runtime_error("drive letter reserved");
        std::string dir = base + "/" + lower;
        fs::create_directories(dir);
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().filename() != ".windows-label")
                fs::remove_all(entry.path());
        std::string label_file = dir + "/.windows-label";
        if (d.label)
            write_file(label_file, d.label);
        else
            fs::remove(label_file);
        state += std::string(1, lower) + ":" + (d.label ? std::string("=") + d.label : "-") + "\n";

        wanted.insert(std::string(1, lower) + ":");
        std::string link = devices + "/" + lower + ":";
        std::error_code ec;
        if (fs::read_symlink(link, ec) != dir) {
            fs::remove(link, ec);
            fs::create_directory_symlink(dir, link);
            changed = 1;
        }
        dirs[d.letter] = dir;
    }
    // Every other letter is unmapped, C: and Z: aside.
    for (const auto &entry : fs::directory_iterator(devices)) {
        std::string name = entry.path().filename().string();
        if (name.size() != 2 || name[1] != ':' || name[0] == 'c' || name[0] == 'z')
            continue;
        if (!wanted.count(name)) {
            fs::remove(entry.path());
            changed = 1;
        }
    }
    std::string state_file = base + "/state";
    if (changed || read_text(state_file) != state) {
        wine_restart_server();
        write_file(state_file, state);
    }
    return dirs;
}

run_result wine_run(const std::string &program, const run_options &options)
{
    wine_start_server(0);
    run_options o = options;
    o.env = wine_environment();
    for (const auto &kv : options.env)
        o.env[kv.first] = kv.second;
    o.args = {win32_program(program)};
    o.args.insert(o.args.end(), options.args.begin(), options.args.end());
    return run_program(need_command("wine"), o);
}

run_result wine_run(const std::string &program, const std::vector<std::string> &args)
{
    run_options o;
    o.args = args;
    return wine_run(program, o);
}

launch_result wine_launch(const std::string &program, const std::string &command_line,
                          const run_options &options, bool reader_gone)
{
    temp_dir tmp;
    std::string file = tmp / "cmdline";
    write_file(file, command_line);
    run_options o = options;
    o.args = {windows_path(win32_program(program)), windows_path(file)};
    if (reader_gone)
        o.args.insert(o.args.begin(), "--reader-gone");
    run_result r = wine_run("launch.exe", o);
    launch_result out{r.output, -1, r.errors};
    std::string &own = options.errors_to_output ? out.output : out.errors; // where launch.exe's line went
    const std::string marker = "launch: exit code ";
    size_t at = own.rfind(marker);
    if (r.status == 0 && at != std::string::npos) {
        out.exit_code = std::stoll(own.substr(at + marker.size()));
        size_t end = own.find('\n', at);
        own.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    return out;
}

launch_result wine_launch(const std::string &program, const std::string &command_line, const std::string &cwd)
{
    run_options o;
    o.cwd = cwd;
    return wine_launch(program, command_line, o);
}

std::string windows_command_line(const std::string &program_name, const std::vector<std::string> &args)
{
    std::string line = program_name;
    for (const std::string &a : args) {
        line += ' ';
        if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
            line += a;
            continue;
        }
        // Inside quotes: n backslashes before a quote are written 2n + 1
        // times with it, and doubled before the closing quote.
        line += '"';
        size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"')
                line.append(2 * backslashes + 1, '\\');
            else
                line.append(backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

std::string from_crlf(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

std::string cp850_of_utf8(const std::string &utf8)
{
    iconv_t cd = iconv_open("CP850", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv has no CP850");
    std::string in = utf8, out(utf8.size(), '\0'); // never more bytes than UTF-8 takes
    char *from = in.data(), *to = out.data();
    size_t left = in.size(), room = out.size();
    size_t done = iconv(cd, &from, &left, &to, &room);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1) || left != 0)
        throw std::runtime_error("not in code page 850: " + utf8);
    out.resize(out.size() - room);
    return out;
}

long wine_set_attributes(const std::string &windows_file, unsigned attrs)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%x", attrs);
    run_result r = wine_run("attrs.exe", {windows_file, hex});
    if (r.status != 0)
        return -1;
    return strtol(r.output.c_str(), nullptr, 16);
}
