/*
 * Turns the words of a command line into one command run and an exit status. RunProgram parses the
 * words against the syntaxes of a single table, finds the command's function in the same table and
 * calls it with a Context of references to objects that live just for that call. The command
 * returns an Outcome or throws, and a thrown failure is turned into an Outcome too, so both are
 * written the same way; wrong usage is the exception and prints only a message with the usage
 * line. The small helpers serve the commands for durations, elapsed time and identity bytes.
 */
#include "commands.h"

#include <cstdlib>
#include <exception>

#include "errors.h"
#include "platform/clock.h"
#include "terminal.h"

namespace tavrixscale {
namespace {

using Runner = Outcome (*)(Context&);

// Keeps the syntax and the function together, so a command is added in one place and cannot be
// parsed without having something to run.
struct Command {
    CommandSyntax syntax;
    Runner run;
};

const std::vector<Command>& AllCommands() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The number in each row counts the operands after HOST: 2 for send-file's TYPE and FILE, 1
    // for upload's file. The commands take these from the end of the operands without checking, so
    // the number must match what they read.
    static const std::vector<Command> commands = {
        {{"find",
          "",
          "broadcast a search; list every scale that answered, once",
          false,
          0,
          {{"timeout", "S", "how long to listen for answers (default 3 s)"},
           {"port", "P", "the scales' UDP port (default 5001)"},
           {"subnet", "ADDR/MASK",
            "send from the local address on that subnet (mask dotted or a bit count)"}}},
         &RunFind},
        {{"status",
          "HOST[:PORT]",
          "presence check (UDP) and TCP status: connected, the file mask, the time of each",
          true,
          0,
          {{"timeout", "S", "how long to wait for the presence answer (default 2 s)"}}},
         &RunStatus},
        {{"upload",
          "HOST[:PORT] GOODS.xml|GOODS.csv",
          "pack the goods table as the add-in does and send it record by record",
          true,
          1,
          {{"package", "N", "records between two progress reports (default 10)"},
           {"settings", "FILE",
            "Name=Value lines with the add-in's PrefixWeight, PrefixPiece, NEtiket, NBarcode, "
            "FPriceDelim, PLUArticleSelect (default 0 each)"},
           {"keep-going", nullptr, "go on past a bad line or a refused record"}}},
         &RunUpload},
        {{"clear", "HOST[:PORT]", "clear the scale's goods table", true, 0, {}}, &RunClear},
        {{"send-file",
          "HOST[:PORT] TYPE FILE",
          "send a local file to the scale as file TYPE",
          true,
          2,
          {}},
         &RunSendFile},
        {{"get-file",
          "HOST[:PORT] TYPE FILE",
          "fetch the scale's file TYPE into a local file",
          true,
          2,
          {}},
         &RunGetFile},
        {{"config get",
          "HOST[:PORT]",
          "read the terminal's configuration block (shown in hex)",
          true,
          0,
          {{"out", "FILE", "also write the 20 bytes to FILE"},
           {"timeout", "S", "how long to try (default 10 s)"}}},
         &RunConfigGet},
        {{"config set",
          "HOST[:PORT] FILE",
          "write the terminal's configuration block from FILE (20 bytes, or them in hex)",
          true,
          1,
          {{"timeout", "S", "how long to try (default 10 s)"}}},
         &RunConfigSet},
    };
    return commands;
}

std::vector<CommandSyntax> Syntaxes() {
    std::vector<CommandSyntax> syntaxes;
    for (const Command& c : AllCommands()) syntaxes.push_back(c.syntax);
    return syntaxes;
}

void Write(std::FILE* stream, const std::string& text) {
    // Written by length and not as a format string, so percent signs in paths or messages come out
    // as they are. The flush keeps output and error lines in order when both streams end in the
    // same place.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The document of a command: its name, ok, the error (with the code) when it failed, then what
// the command found.
std::string Document(const std::string& command, const Outcome& o) {
    tooljson::Value doc = tooljson::Value::Object();
    doc.Set("command", command);
    doc.Set("ok", o.ok);
    if (!o.ok) {
        // Present only on failure. The code is an empty value when the failure carried none, as
        // with refused records in an upload.
        doc.Set("error", o.error);
        doc.Set("code",
                o.code ? tooljson::Value(static_cast<long long>(*o.code)) : tooljson::Value());
    }
    // The outcome is const here, so its JSON is copied first and the copy is moved into the
    // document.
    tooljson::Value body = o.json;
    doc.Set("result", std::move(body));
    return tooljson::Serialize(doc) + "\n";
}

}  // namespace

uint32_t SecondsOption(const Arguments& arguments, const char* name, uint32_t defaultMs,
                       uint32_t lowMs, uint32_t highMs) {
    const auto text = arguments.Value(name);
    if (!text) return defaultMs;
    char* end = nullptr;
    const double seconds = std::strtod(text->c_str(), &end);
    const double ms = seconds * 1000;
    // "2.5" gives 2500. The empty text needs its own test, since strtod then stops at the
    // terminating zero as if all had been read. The range is written as a negated "within", so
    // that "nan", which fails every comparison, is refused too.
    if (text->empty() || *end != '\0' || !(ms >= lowMs && ms <= highMs)) {
        throw UsageError(std::string("--") + name + " needs seconds from " +
                         std::to_string(lowMs / 1000.0).substr(0, 4) + " to " +
                         std::to_string(highMs / 1000));
    }
    return static_cast<uint32_t>(ms);
}

uint32_t ElapsedMs(uint32_t startTick) {
    // Unsigned subtraction stays right when the tick counter wraps once: from 0xFFFFFFF0 to 0x10
    // is 32 ms.
    return platform::TickCount() - startTick;
}

std::string Hex(const uint8_t* bytes, size_t size, const char* separator) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // The separator goes between bytes only: 0x0A and 0xF3 with a space give "0A F3", and no
        // bytes give an empty text.
        if (i) text += separator;
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string IdentityText(const uint8_t* bytes, size_t size) {
    size_t n = 0;
    while (n < size && bytes[n] != 0) ++n;
    // `n` stops at `size` when there is no zero byte, so an array filled to its end is used whole
    // and not read past.
    return FromLibraryText(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

int RunProgram(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    // Declared outside the try block because `named` and `arguments.command` point to syntaxes
    // that must still exist when the usage or help is printed.
    const std::vector<CommandSyntax> syntaxes = Syntaxes();
    const CommandSyntax* named = nullptr;
    Arguments arguments;
    try {
        arguments = ParseArguments(words, syntaxes, &named);
    } catch (const UsageError& e) {
        Write(err, "tavrix-scale: " + std::string(e.what()) + "\n" +
                       (named ? UsageLine(*named)
                              : std::string("usage: tavrix-scale COMMAND "
                                            "[ARGUMENTS] [OPTIONS]; see "
                                            "tavrix-scale --help")) +
                       "\n");
        return kExitUsage;
    }
    if (!arguments.command) {
        // Asked for, the help is the result and goes to `out` with a success status; shown because
        // no command was given, it goes to `err` as a usage error.
        Write(arguments.help ? out : err, GeneralHelp(syntaxes));
        return arguments.help ? kExitOk : kExitUsage;
    }
    const CommandSyntax& syntax = *arguments.command;
    if (arguments.help) {
        Write(out, CommandHelp(syntax));
        return kExitOk;
    }
    Runner run = nullptr;
    for (const Command& c : AllCommands()) {
        // The syntaxes used for parsing are copies without the function, so the command is found
        // again by its name, compared as text.
        if (std::string(c.syntax.name) == syntax.name) run = c.run;
    }
    const bool json = arguments.Has("json");
    Outcome outcome;
    try {
        // Library, window and context are destroyed in reverse order, so the window is gone before
        // the library it was made with. The log is set up first, ahead of the window and the
        // command.
        const ZelLibrary library;
        const ZelApi& zel = library.Api();
        if (const auto log = arguments.Value("log")) zel.LogSetup(ToLibraryText(*log).c_str());
        MessageWindow window(zel.MessageWindows);
        Context context{arguments, zel, window, err, IsTerminal(err)};
        outcome = run(context);
    } catch (const UsageError& e) {
        // A command can still find an option or operand wrong after parsing. This returns before
        // the JSON is written, so even with --json there is no document for wrong usage.
        Write(err, "tavrix-scale: " + std::string(e.what()) + "\n" + UsageLine(syntax) + "\n");
        return kExitUsage;
    } catch (const Failure& e) {
        outcome = Outcome{};
        outcome.ok = false;
        outcome.error = e.what();
        // Carries the library's result code where there is one; the general handler below has none
        // to give.
        outcome.code = e.code();
    } catch (const std::exception& e) {
        outcome = Outcome{};
        outcome.ok = false;
        outcome.error = e.what();
    }
    if (json) {
        Write(out, Document(syntax.name, outcome));
    } else {
        // Written on failure as well, so what a command found before it failed, such as the
        // presence line of status or an upload's summary, is still shown before the error on
        // `err`.
        Write(out, outcome.text);
    }
    if (!outcome.ok) {
        Write(err, "tavrix-scale " + std::string(syntax.name) + ": " + outcome.error + "\n");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace tavrixscale
