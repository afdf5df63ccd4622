// How evenly the real Qt backend delivers the program's 6 ms timer while the
// bar fills: the whole program runs on the real backend, wrapped so that each
// tick is stamped as it is delivered. When the first box is asked for, the
// spacing is printed and the process ends, before the box is built.
//
// Prints each gap in ms ("gap_ms ..."), then their median, p95 and max.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/entry.h"
#include "platform/core/forwarding_backend.h"
#include "platform/qt/run_on_display.h"

namespace {

double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

class StampedTicks : public backend::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;

    std::unique_ptr<backend::NativeTimer> StartTimer(unsigned intervalMs, std::function<void()> onTick) override
    {
        return Real().StartTimer(intervalMs, [this, onTick = std::move(onTick)] {
            stamps_.push_back(NowMs());
            onTick();
        });
    }
    void ShowBox(backend::NativeWindow*, const std::string&, const std::string&, backend::BoxIcon) override
    {
        Report();
        ::_exit(0);
    }

private:
    void Report() const
    {
        std::vector<double> gaps;
        for (size_t i = 1; i < stamps_.size(); ++i) gaps.push_back(stamps_[i] - stamps_[i - 1]);
        if (gaps.empty()) {
            std::printf("ticks 0\n");
            return;
        }
        for (double gap : gaps) std::printf("gap_ms %.4f\n", gap);
        std::printf("ticks %zu\n", stamps_.size());
        std::printf("median_ms %.4f\n", Quantile(gaps, 0.5));
        std::printf("p95_ms %.4f\n", Quantile(gaps, 0.95));
        std::printf("max_ms %.4f\n", *std::max_element(gaps.begin(), gaps.end()));
        std::fflush(stdout);
    }

    std::vector<double> stamps_;
};

}  // namespace

int main()
{
    return qtui::RunOnDisplay(ProgramMain, [](std::unique_ptr<backend::Backend> real) {
        return std::make_unique<StampedTicks>(std::move(real));
    });
}
