#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>

namespace net {
class HttpFetcher;
}

namespace ui {

// While a command keeps the user-interface thread (a download, say), the
// windows still paint but take no input: for its lifetime an application-wide
// filter drops every event of user input, and `turn` lets the event loop run once
// per frame.
class WhileBusy : public QObject {
public:
    WhileBusy();
    ~WhileBusy() override;
    WhileBusy(const WhileBusy&) = delete;
    WhileBusy& operator=(const WhileBusy&) = delete;

    void turn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QElapsedTimer sinceTurn_;
};

// Runs `work`, which fetches through `fetcher`, with `busy` set: from the
// fetcher's first wait (after any prompt `work` shows before) the windows
// paint but take no input, until `work` ends, however it ends.
void WhileFetching(net::HttpFetcher& fetcher, bool& busy, const std::function<void()>& work);

}  // namespace ui
