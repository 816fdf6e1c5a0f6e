/*
 * Installs itself as a filter on the application object, so input events stop there even while
 * turn() runs the event loop.
 */
#include "WhileBusy.h"

#include <QCoreApplication>

#include "UserInput.h"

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

}  // namespace ui
