// scale-sim: plays Tavrix LBS label scales on this machine (see --help).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "control.h"
#include "options.h"
#include "simulator.h"

namespace {

// Set by the handler on whichever thread the signal lands, read by the main loop: an atomic,
// since a volatile flag orders nothing between threads.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

extern "C" void OnSignal(int signal) {
    g_signal.store(signal);
}

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // A test or a script reads these lines through a pipe as they come.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = scalesim::ParseCommandLine(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "scale-sim: %s\nscale-sim: see scale-sim --help\n",
                     parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        const std::string help = scalesim::HelpText();
        std::fwrite(help.data(), 1, help.size(), stdout);
        return 0;
    }
    const scalesim::Options options = parsed.options;

    scalesim::Simulator simulator(options);
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "scale-sim: %s\n", error.c_str());
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    for (const auto& line : simulator.StartupLines()) PrintLine(line);

    scalesim::ControlInput control(std::cin);
    const auto started = std::chrono::steady_clock::now();
    bool quit = false;
    while (!quit && g_signal.load() == 0) {
        if (options.exitAfterMs > 0 && std::chrono::steady_clock::now() - started >=
                                           std::chrono::milliseconds(options.exitAfterMs)) {
            break;
        }
        if (options.exitOnEof && control.Ended()) break;
        // Waits at most this long, so that a signal or the end of the time is seen soon.
        const auto line = control.Next(50);
        if (!line) continue;
        const std::string reply = simulator.Execute(*line, quit);
        if (!reply.empty()) PrintLine(reply);
    }

    simulator.Stop();
    if (!options.dumpFile.empty() && !simulator.WriteDump(options.dumpFile, &error)) {
        std::fprintf(stderr, "scale-sim: %s\n", error.c_str());
    }
    PrintLine(simulator.DumpLine("exit"));
    return 0;
}
