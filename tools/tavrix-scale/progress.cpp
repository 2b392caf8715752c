/*
 * Builds a progress line from the counts the caller reports and writes it to a stream. Update
 * drops calls that come too soon or bring no new step, then has Line compose the text, with the
 * rate and the time left taken from the average since construction. Finish closes a terminal's
 * line once, whether called directly or by the destructor.
 */
#include "progress.h"

#include <cmath>

namespace tavrixscale {
namespace {

constexpr int kBarWidth = 30;
// The bar is redrawn at most this often, however fast the chunks go.
constexpr auto kRedraw = std::chrono::milliseconds(100);

}  // namespace

// Rounds to the nearest second before choosing the form, so 3599.5 gives "1:00:00" and 59.6 gives
// "1:00". Infinite, NaN and negative values become "0:00".
std::string Clock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

Progress::Progress(std::FILE* out, bool terminal, std::string label, std::string unit)
    : out_(out),
      terminal_(terminal),
      label_(std::move(label)),
      unit_(std::move(unit)),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    Finish();
}

std::string Progress::Line(uint64_t done, uint64_t total) const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string line = label_;
    line += terminal_ ? " " : ": ";
    if (terminal_ && total > 0) {
        // Needs done <= total, which Update ensures, or the count of dots would go negative. With
        // 50 of 200, 50 * 30 / 200 = 7 marks and 23 dots.
        const auto filled = static_cast<int>(done * kBarWidth / total);
        line += '[' + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    }
    char text[160];
    if (total > 0) {
        const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
        std::snprintf(text, sizeof text, "%llu/%llu %s, %.1f/s, %s left",
                      static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                      unit_.c_str(), rate, Clock(left).c_str());
    } else {
        std::snprintf(text, sizeof text, "%llu %s, %.1f/s", static_cast<unsigned long long>(done),
                      unit_.c_str(), rate);
    }
    return line + text;
}

void Progress::Update(uint64_t done, uint64_t total) {
    if (finished_) return;
    if (total > 0 && done > total) done = total;
    const auto now = std::chrono::steady_clock::now();
    if (terminal_) {
        const bool last = total > 0 && done == total;
        // The first and the last state are drawn regardless of the interval, so the bar never
        // stops short of its total.
        if (drawn_ && !last && now - lastDrawn_ < kRedraw) return;
        // The rest of the line is blanked: a shorter line leaves nothing of the one before.
        std::fprintf(out_, "\r%s\x1b[K", Line(done, total).c_str());
        lastDrawn_ = now;
    } else {
        // Tenths of the way; without a total, every 100th item.
        const uint64_t step = total > 0 ? done * 10 / total : done / 100;
        // lastStep_ starts at UINT64_MAX, a step no count reaches, so the first call prints even
        // at step 0.
        if (step == lastStep_) return;
        lastStep_ = step;
        std::fprintf(out_, "%s\n", Line(done, total).c_str());
    }
    drawn_ = true;
    std::fflush(out_);
}

void Progress::Finish() {
    if (finished_) return;
    finished_ = true;
    if (terminal_ && drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

}  // namespace tavrixscale
