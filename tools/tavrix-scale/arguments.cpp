/*
 * Turns the words of the command line into an Arguments value and produces the help texts from the
 * same syntax tables. ParseArguments first settles the command, then sorts the remaining words
 * into options and operands, and checks the operand count last, because --serial changes it. Bad
 * input ends in a UsageError. The result points into the caller's command table, which must
 * outlive it.
 */
#include "arguments.h"

#include <cerrno>
#include <cstdlib>

#include "errors.h"

namespace tavrixscale {
namespace {

// The command's own options are searched first, so one of them would win over a common option of
// the same name. Returns null when neither list has it.
const OptionSyntax* FindOption(const CommandSyntax& command, const std::string& name) {
    for (const OptionSyntax& o : command.options) {
        if (name == o.name) return &o;
    }
    for (const OptionSyntax& o : CommonOptions()) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// A value is shown after the name and a flag stands alone: "[--log FILE]", but "[--json]".
std::string OptionUsage(const OptionSyntax& o) {
    std::string text = std::string("[--") + o.name;
    if (o.value) text += std::string(" ") + o.value;
    return text + "]";
}

}  // namespace

// The static vector is built once and lives to the program's end, so the pointers FindOption takes
// into it stay valid.
const std::vector<OptionSyntax>& CommonOptions() {
    static const std::vector<OptionSyntax> options = {
        {"serial", "PORT[:BAUD]",
         "RS-232 instead of HOST: COMn or a device such as /dev/ttyUSB0 (baud 57600 unless given)"},
        {"log", "FILE", "the scale library's log of its exchanges"},
        {"json", nullptr, "machine-readable output: one JSON document"},
        {"help", nullptr, "this help"},
    };
    return options;
}

// A flag that was given yields an empty string, not nullopt.
std::optional<std::string> Arguments::Value(const std::string& name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

Arguments ParseArguments(const std::vector<std::string>& words,
                         const std::vector<CommandSyntax>& commands,
                         const CommandSyntax** failedCommand) {
    *failedCommand = nullptr;
    Arguments a;
    size_t i = 0;
    // The command: one word, or two for "config get" and "config set".
    if (i < words.size() && words[i].rfind("--", 0) != 0) {
        for (const CommandSyntax& c : commands) {
            const std::string name = c.name;
            // A name with a blank needs two matching words: "config get" matches only if "config"
            // is followed by "get".
            const size_t blank = name.find(' ');
            if (blank == std::string::npos) {
                if (words[i] == name) a.command = &c;
            } else if (words[i] == name.substr(0, blank) && i + 1 < words.size() &&
                       words[i + 1] == name.substr(blank + 1)) {
                a.command = &c;
            }
        }
        if (!a.command) {
            bool group = false;
            for (const CommandSyntax& c : commands) {
                const std::string name = c.name;
                // The added blank makes this match whole first words only. "config" alone is the
                // start of "config get" and counts as a group, while "confi" is reported as
                // unknown.
                if (name.rfind(words[i] + " ", 0) == 0) group = true;
            }
            throw UsageError(group ? "'" + words[i] + "' needs one of its sub-commands"
                                   : "unknown command '" + words[i] + "'");
        }
        *failedCommand = a.command;
        i += std::string(a.command->name).find(' ') == std::string::npos ? 1 : 2;
    }
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A bare "--" and words with a single dash are not options; they go on to the operands.
        if (w.size() > 2 && w.rfind("--", 0) == 0) {
            std::string name = w.substr(2);
            std::optional<std::string> inlineValue;
            // Only the first '=' splits, so "--log=a=b" gives the name "log" and the value "a=b".
            // The value is copied out before the name is shortened.
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
            // Help needs no command and is kept in its own field, not among the options.
            if (name == "help") {
                a.help = true;
                continue;
            }
            if (!a.command) throw UsageError("a command comes first");
            const OptionSyntax* o = FindOption(*a.command, name);
            if (!o) throw UsageError("unknown option --" + name);
            if (!o->value) {
                if (inlineValue) throw UsageError("--" + name + " takes no value");
                a.options[name] = "";
            } else if (inlineValue) {
                a.options[name] = *inlineValue;
            } else if (i + 1 < words.size()) {
                // Takes the next word as it stands and steps over it. An option given twice keeps
                // its later value.
                a.options[name] = words[++i];
            } else {
                throw UsageError("--" + name + " needs " + o->value);
            }
            continue;
        }
        if (!a.command) throw UsageError("unknown command '" + w + "'");
        a.operands.push_back(w);
    }
    // With --help the operands are not counted, so a command's help can be asked for without its
    // arguments.
    if (!a.command || a.help) return a;
    const bool serial = a.Has("serial");
    // FindOption accepts --serial for every command because it is a common option; commands
    // without a target have to refuse it here.
    if (serial && !a.command->takesTarget) {
        throw UsageError(std::string("'") + a.command->name + "' does not take --serial");
    }
    // The target is one operand more, unless --serial replaces it. With operandCount 1 and a
    // target, two operands are wanted, or one with --serial.
    const size_t wanted = a.command->operandCount + (a.command->takesTarget && !serial ? 1 : 0);
    if (a.operands.size() < wanted) {
        throw UsageError(a.command->takesTarget && !serial && a.operands.empty()
                             ? "HOST[:PORT] or --serial is missing"
                             : "too few arguments");
    }
    if (a.operands.size() > wanted)
        throw UsageError("unexpected argument '" + a.operands[wanted] + "'");
    return a;
}

std::string UsageLine(const CommandSyntax& command) {
    std::string line = std::string("usage: tavrix-scale ") + command.name;
    // `operands` must not be null; an empty text adds nothing.
    if (*command.operands) line += std::string(" ") + command.operands;
    for (const OptionSyntax& o : command.options) line += " " + OptionUsage(o);
    for (const OptionSyntax& o : CommonOptions()) {
        if (std::string(o.name) == "serial" && !command.takesTarget) continue;
        line += " " + OptionUsage(o);
    }
    return line;
}

std::string CommandHelp(const CommandSyntax& command) {
    std::string text = UsageLine(command) + "\n" + command.summary + "\n";
    if (command.takesTarget) {
        text += "  HOST[:PORT]           the scale's address (port 5001 unless given)\n";
    }
    auto add = [&](const OptionSyntax& o) {
        std::string left =
            std::string("  --") + o.name + (o.value ? std::string(" ") + o.value : "");
        // Pads to column 24, where the HOST line's text also starts. A longer left part gets one
        // blank instead, so it never runs into the help text.
        if (left.size() < 24)
            left.resize(24, ' ');
        else
            left += ' ';
        text += left + o.help + "\n";
    };
    for (const OptionSyntax& o : command.options) add(o);
    for (const OptionSyntax& o : CommonOptions()) {
        if (std::string(o.name) == "serial" && !command.takesTarget) continue;
        add(o);
    }
    return text;
}

std::string GeneralHelp(const std::vector<CommandSyntax>& commands) {
    std::string text =
        "tavrix-scale: finds, checks and sets up Tavrix LBS scales through the scale library.\n"
        "usage: tavrix-scale COMMAND [ARGUMENTS] [OPTIONS]; tavrix-scale COMMAND --help\n\n";
    for (const CommandSyntax& c : commands) {
        std::string left = std::string("  ") + c.name + " " + c.operands;
        // The same layout as in CommandHelp, with the summaries starting at column 34.
        if (left.size() < 34)
            left.resize(34, ' ');
        else
            left += ' ';
        text += left + c.summary + "\n";
    }
    text +=
        "\nExit status: 0 success, 1 failure (with the library's error text), 2 a bad "
        "argument.\n";
    return text;
}

std::optional<long long> ParseNumber(const std::string& text, long long low, long long high) {
    // The largest number of 18 digits is below the limit of long long, so strtoll cannot overflow
    // and needs no error check. Leading zeros count towards the 18.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (const char c : text) {
        // Signs and blanks are refused too: "+5" and "-1" give nullopt even if the range would
        // allow them.
        if (c < '0' || c > '9') return std::nullopt;
    }
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    if (n < low || n > high) return std::nullopt;
    return n;
}

}  // namespace tavrixscale
