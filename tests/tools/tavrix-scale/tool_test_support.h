// Helpers for the tests of tavrix-scale: the program run as a child process with its output
// captured, its JSON document read back, a scale simulator in this process, and registry files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "sim_test_support.h"
#include "simulator.h"
#include "test_support.h"

namespace tooltest {

using Json = tooljson::Value;

// The tool beside the build's other programs.
std::u16string ToolPath();

using Outcome = testsupport::ProgramOutcome;

// Runs `program` (the tool unless given) with the UTF-8 `args`; standard output and error go
// to files of `dir`, or standard error to `stderrPath` when given.
Outcome RunTool(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                const std::u16string& program = {}, const std::string& stderrPath = {});

// The one JSON document the tool wrote; fails the test when there is not exactly one.
Json Document(const Outcome& outcome);

// The simulator in this process, made from command-line words, and the dump of one scale.
using simtest::DumpOf;
inline std::unique_ptr<scalesim::Simulator> StartScale(const std::vector<std::string>& args) {
    return simtest::StartSimulator(args);
}
// "127.0.0.1:<tcp port>" of the scale.
std::string HostOf(scalesim::Simulator& sim, size_t scale = 0);
// The names of the requests a scale received.
std::vector<std::string> RequestNames(scalesim::Simulator& sim, size_t scale = 0);

// A path of `dir` as UTF-8, for the tool's command line.
std::string PathIn(const testsupport::TempDir& dir, const std::string& name);

// A .reg text value: quoted, with backslashes and quotes escaped.
std::string RegString(const std::string& text);

// Bytes i = i mod 251, as the simulator's "pattern:N" file source makes them.
std::string Pattern(size_t size);

}  // namespace tooltest
