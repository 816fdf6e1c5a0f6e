#include "WhileBusy.h"

#include <QCoreApplication>

#include <optional>

#include "UserInput.h"
#include "http/HttpFetcher.h"

namespace ui {
namespace {

// A person sees no more than one frame.
constexpr int kFrameMs = 16;

}  // namespace

WhileBusy::WhileBusy() {
    QCoreApplication::instance()->installEventFilter(this);
    sinceTurn_.start();
}

WhileBusy::~WhileBusy() {
    QCoreApplication::instance()->removeEventFilter(this);
}

void WhileBusy::turn() {
    if (sinceTurn_.elapsed() < kFrameMs)
        return;
    QCoreApplication::processEvents();
    // Restarted after the processing, so slow painting does not use up the next interval.
    sinceTurn_.restart();
}

bool WhileBusy::eventFilter(QObject* watched, QEvent* event) {
    if (IsUserInput(*event))
        return true;
    return QObject::eventFilter(watched, event);
}

void WhileFetching(net::HttpFetcher& fetcher, bool& busy, const std::function<void()>& work) {
    std::optional<WhileBusy> paused;
    busy = true;
    fetcher.setWhileWaiting([&paused] {
        if (!paused)
            paused.emplace();
        paused->turn();
    });
    struct Done {
        net::HttpFetcher& fetcher;
        bool& busy;
        ~Done() {
            fetcher.setWhileWaiting({});
            busy = false;
        }
    } done{fetcher, busy};
    work();
}

}  // namespace ui
