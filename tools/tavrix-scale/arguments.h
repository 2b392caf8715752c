// The command line: a command ("find", "config get", ...), its positional arguments and its
// options, checked against the command's description.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrixscale {

struct OptionSyntax {
    const char* name;   // without the dashes: "timeout"
    const char* value;  // what the value is called in the usage line; null for a flag
    const char* help;
};

struct CommandSyntax {
    const char* name;      // "send-file", "config get"
    const char* operands;  // what follows the command in the usage line: "HOST TYPE FILE"
    const char* summary;   // one line for the general help
    bool takesTarget;      // the first operand is HOST[:PORT], or --serial stands for it
    size_t operandCount;   // operands after the target
    std::vector<OptionSyntax> options;  // the command's own; the common ones are added to each
};

// The options every command takes.
const std::vector<OptionSyntax>& CommonOptions();

struct Arguments {
    const CommandSyntax* command = nullptr;  // null: no command (general help)
    bool help = false;
    std::vector<std::string> operands;           // the target (if any) first
    std::map<std::string, std::string> options;  // flags map to ""

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
};

// Reads the words after the program name. Throws UsageError for an unknown command or option,
// a missing option value, or the wrong number of operands; `failedCommand` then names the
// command that was recognised, if any.
Arguments ParseArguments(const std::vector<std::string>& words,
                         const std::vector<CommandSyntax>& commands,
                         const CommandSyntax** failedCommand);

// "usage: tavrix-scale status HOST[:PORT] [--timeout S] [--serial PORT[:BAUD]] ..."
std::string UsageLine(const CommandSyntax& command);
// The usage line and a line for each option.
std::string CommandHelp(const CommandSyntax& command);
// Every command with its summary.
std::string GeneralHelp(const std::vector<CommandSyntax>& commands);

// A whole number within [low, high]; nullopt otherwise.
std::optional<long long> ParseNumber(const std::string& text, long long low, long long high);

}  // namespace tavrixscale
