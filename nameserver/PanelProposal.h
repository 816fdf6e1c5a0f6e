#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TestRunView.h"

namespace nameserver {

// A status panel's text for DNS1 (`index` 0) or DNS2 (1): "DNS1: 9.9.9.9@12".
inline std::string PanelLine(int index, const std::string& entry, std::uint32_t ms) {
    return "DNS" + std::to_string(index + 1) + ": " + entry + "@" + std::to_string(ms);
}

// DNS1 and DNS2 in the status panels while a run goes on: the fastest
// server so far, and the fastest other one. The panels change only when
// one of the two does.
class PanelProposal {
public:
    explicit PanelProposal(TestRunView& view) : view_(view) {}

    void offer(const std::string& entry, std::string_view key, std::uint32_t ms) {
        if (!best_ || ms < best_->ms) {
            // The same server, faster in another entry, displaces nobody.
            if (best_ && best_->key != key)
                second_ = best_;
            best_ = Shown{entry, std::string(key), ms};
        } else if (key != best_->key && (!second_ || ms < second_->ms)) {
            second_ = Shown{entry, std::string(key), ms};
        } else {
            return;
        }
        paint();
    }

    // The final proposal, where the run's last rounds moved it.
    void show(const std::string& best, std::uint32_t bestMs, const std::string& second,
              std::uint32_t secondMs) {
        const std::optional<Shown> newSecond =
            second.empty() ? std::nullopt : std::optional(Shown{second, {}, secondMs});
        if (best_ && best_->entry == best && best_->ms == bestMs &&
            (second_ ? second_->entry : "") == second && (second_ ? second_->ms : 0) == secondMs)
            return;
        best_ = Shown{best, {}, bestMs};
        second_ = newSecond;
        paint();
    }

private:
    struct Shown {
        std::string entry, key;
        std::uint32_t ms = 0;
    };

    void paint() {
        view_.setPanelText(0, PanelLine(0, best_->entry, best_->ms));
        view_.setPanelText(
            1, second_ ? PanelLine(1, second_->entry, second_->ms) : PanelLine(1, {}, 0));
        view_.repaintStatusBar();
    }

    TestRunView& view_;
    std::optional<Shown> best_, second_;
};

}  // namespace nameserver
