// v8host: a command-line stand-in for the 1C:Enterprise host, for driving an add-in by hand or
// from tests.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/unicode.h"
#include "v8host_output.h"
#include "v8host_script.h"
#include "v8host_session.h"

namespace {

// Windows hands main() its arguments in the ANSI code page, Linux in UTF-8.
#if defined(_WIN32)
constexpr bool kAnsiArguments = true;
#else
constexpr bool kAnsiArguments = false;
#endif

// When several apply, the later check wins: a run with a failed line and unbalanced memory ends
// with 3, not 1.
enum ExitCode {
    kExitOk = 0,
    kExitLineNotRun = 1,  // an unknown method or an unreadable line
    kExitUsage = 2,       // bad command line, or the add-in could not be loaded or started
    kExitUnbalanced = 3,  // allocations and frees differ at the end
};

constexpr const char* kUsage =
    "usage: v8host --addin PATH [--class NAME] describe\n"
    "       v8host --addin PATH [--class NAME] run [FILE]\n"
    "       v8host --help\n"
    "\n"
    "describe  prints the class names, extension name, GetInfo, properties and methods.\n"
    "run       runs the calls of FILE (or standard input), one a line, and prints one JSON\n"
    "          object per call. A line is `Method arg arg ...` with arguments\n"
    "          s:text (UTF-16 text), a:text (8-bit text, ANSI code page), i:12, d:1.5,\n"
    "          b:true, b:false, - (empty). Texts may be quoted (s:\"two words\", escapes\n"
    "          \\\" \\\\ \\n \\r \\t) or read from a UTF-8 file (s:@path, relative to FILE's\n"
    "          folder). Lines starting with # are comments.\n"
    "--class   the class to create (default: the first of GetClassNames).\n"
    "\n"
    "Exit status: 0 all ran, 1 a line was not run, 2 usage or start-up failure,\n"
    "3 allocations and frees differ at the end.\n";

// Writes by length, so a zero byte does not cut the text short. The flush matters when stdout is a
// pipe: the program at the other end waits for this answer before it sends its next line.
void Print(const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

void Warn(const std::string& utf8) {
    const std::string line = "v8host: " + utf8 + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Brings an argument to UTF-16, the form in which paths and class names are kept from here on.
std::u16string Argument(const char* arg) {
    return kAnsiArguments ? platform::FromAnsi(arg) : platform::FromUtf8(arg);
}

struct Options {
    std::u16string addin;
    std::u16string className;
    std::string command;
    std::optional<std::u16string> file;
};

// Parses the command line; nullopt (after a message) when it is wrong.
std::optional<Options> ParseOptions(int argc, char** argv, bool& help) {
    // An empty result has two meanings, told apart by `help`: set, the usage is wanted and the
    // exit status is 0; not set, a message has already been printed.
    Options options;
    std::vector<std::u16string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Arguments are taken from left to right, so --help counts only if no earlier argument was
        // refused.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return std::nullopt;
        }
        if (arg == "--addin" || arg == "--class") {
            // The next argument is taken as the value whatever it looks like, even if it begins
            // with "--". An option given twice keeps its last value.
            if (i + 1 >= argc) {
                Warn(arg + " needs a value");
                return std::nullopt;
            }
            (arg == "--addin" ? options.addin : options.className) = Argument(argv[++i]);
            continue;
        }
        if (arg.starts_with("--")) {
            Warn("unknown option " + arg);
            return std::nullopt;
        }
        // Whatever does not begin with "--" lands here, in order: the command first, then the
        // script file.
        rest.push_back(Argument(argv[i]));
    }
    if (options.addin.empty() || rest.empty()) {
        Warn("--addin PATH and a command are needed (see --help)");
        return std::nullopt;
    }
    options.command = platform::ToUtf8(rest[0]);
    if (options.command == "describe" && rest.size() == 1) return options;
    if (options.command == "run" && rest.size() <= 2) {
        // Without a second word `file` stays unset, which makes Run read standard input.
        if (rest.size() == 2) options.file = rest[1];
        return options;
    }
    Warn("unknown command or extra arguments (see --help)");
    return std::nullopt;
}

// The balance check that every session ends with.
bool CheckBalance(const v8host::HostSession& session) {
    // Equal counts alone would not do: a free of memory that the manager never gave out is counted
    // apart and leaves `frees` unchanged. Frees of null and failed allocations do not upset the
    // balance.
    const v8host::MemoryManager::Counters c = session.MemoryCounters();
    if (c.allocations == c.frees && c.bytesOutstanding == 0 && c.foreignFrees == 0) return true;
    Warn("warning: memory not balanced: " + std::to_string(c.allocations) + " allocations, " +
         std::to_string(c.frees) + " frees, " + std::to_string(c.bytesOutstanding) +
         " bytes outstanding, " + std::to_string(c.foreignFrees) + " frees of foreign memory");
    return false;
}

// Runs one line; false when it could not be run.
bool RunLine(v8host::HostSession& session, const std::string& line, std::size_t number,
             const std::filesystem::path& baseDir) {
    const v8host::ParsedLine parsed = v8host::ParseCallLine(line, baseDir);
    // A skipped line prints nothing and counts as run, so it leaves the exit status alone.
    if (parsed.kind == v8host::ParsedLine::Kind::Skip) return true;
    if (parsed.kind == v8host::ParsedLine::Kind::Error) {
        // The error goes to stdout as JSON, in the place where the call's result would have been,
        // so a reader still gets an answer for the line.
        Print(v8host::LineErrorJson(number, parsed.error) + '\n');
        return false;
    }
    const v8host::CallResult result = session.Call(platform::FromUtf8(parsed.method), parsed.args);
    Print(v8host::CallJson(parsed.method, result) + '\n');
    return result.called;
}

int Run(v8host::HostSession& session, const Options& options) {
    int status = kExitOk;
    if (options.file) {
        const std::filesystem::path path(*options.file);
        std::string script;
        // The whole script is read before the first call, so an unreadable file ends the run with
        // no method called.
        if (!v8host::ReadFileBytes(path, script)) {
            Warn("cannot read " + platform::ToUtf8(*options.file));
            return kExitUsage;
        }
        const std::vector<std::string> lines = v8host::SplitLines(script);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // A line that fails does not stop the ones after it; it only marks the status. Numbers
            // start at 1, and files named in the script are looked up from the script's own
            // folder.
            if (!RunLine(session, lines[i], i + 1, path.parent_path())) status = kExitLineNotRun;
        }
        return status;
    }
    // Each line is run as soon as it has come, so that a program on the other end of a pipe can
    // choose its next call by the answer to the last one, as the host does.
    std::string line;
    for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
        // Only the first line can carry the UTF-8 byte order mark; left in place, it would become
        // part of the method name.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        // getline removes only '\n', so input with CRLF ends would keep a '\r' in the last
        // argument.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Standard input has no folder, so the base directory is empty.
        if (!RunLine(session, line, number, {})) status = kExitLineNotRun;
    }
    return status;
}

int Main(int argc, char** argv) {
    bool help = false;
    const std::optional<Options> options = ParseOptions(argc, argv, help);
    // Asked before `options` is tested, because help also comes back as an empty result.
    if (help) {
        Print(kUsage);
        return kExitOk;
    }
    if (!options) return kExitUsage;

    v8host::HostSession session(options->addin);
    if (!session.Create(options->className)) {
        Warn("cannot start the add-in: " + session.LastError());
        // Destroy is called after a failed Create as well, in case the start got part of the way.
        session.Destroy();
        return kExitUsage;
    }
    int status = kExitOk;
    if (options->command == "describe") {
        Print(v8host::DescribeText(session));
    } else {
        status = Run(session, *options);
    }
    // Destroy has to come before the two checks below, so that what the add-in frees while it
    // shuts down is counted and problems met on the way out are reported.
    session.Destroy();
    for (const std::string& problem : session.Problems()) Warn("warning: " + problem);
    // Replaces the status of the run, even that of a script that could not be read.
    if (!CheckBalance(session)) return kExitUnbalanced;
    return status;
}

}  // namespace

// An exception that leaves Main is reported as a start-up failure, even when it was thrown during
// a run.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        Warn(e.what());
        return kExitUsage;
    }
}
