#pragma once

#include <QElapsedTimer>
#include <QObject>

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

}  // namespace ui
