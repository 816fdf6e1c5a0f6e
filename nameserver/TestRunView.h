#pragma once

#include <string>

namespace nameserver {

// What the main window offers the response-time test run. Each operation acts
// at once on the user-interface thread.
class TestRunView {
public:
    virtual ~TestRunView() = default;

    virtual void clearOutput() = 0;
    virtual void appendOutputLine(const std::string& text) = 0;
    // `index` is 0 (best server) or 1 (second server).
    virtual void setPanelText(int index, const std::string& text) = 0;
    virtual void repaintStatusBar() = 0;
    virtual void setProgress(int position) = 0;
    virtual void showProgress() = 0;
    virtual void hideProgress() = 0;
    virtual void repaintProgress() = 0;
    // Called again and again while the run waits for echo answers, at least
    // every kWaitSlice, so that the window can paint meanwhile.
    virtual void keepResponsive() {}
};

}  // namespace nameserver
