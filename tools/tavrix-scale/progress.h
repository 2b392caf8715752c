// Progress of a transfer for the person watching: on a terminal one line redrawn in place (a bar
// with the count, the rate and the time left), otherwise plain lines, one for every tenth of the
// way and one at the end, so that a log stays short.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrixscale {

class Progress {
  public:
    // `label` starts every line ("send-file"); `unit` names what is counted ("chunks").
    Progress(std::FILE* out, bool terminal, std::string label, std::string unit);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` of `total` (0: not known) are through.
    void Update(uint64_t done, uint64_t total);
    // Ends the bar's line; nothing more is drawn.
    void Finish();

  private:
    std::string Line(uint64_t done, uint64_t total) const;

    std::FILE* out_;
    bool terminal_;
    std::string label_;
    std::string unit_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
    uint64_t lastStep_ = UINT64_MAX;
    bool drawn_ = false;
    bool finished_ = false;
};

// Seconds as "m:ss" (or "h:mm:ss").
std::string Clock(double seconds);

}  // namespace tavrixscale
