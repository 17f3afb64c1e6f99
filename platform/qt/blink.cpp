// SPDX-License-Identifier: MIT
// blink.cpp: text cursors stop blinking after a spell without input and show steadily, so an
// idle console wakes nothing; the next key or click starts them blinking again.
#include <QApplication>
#include <QEvent>
#include <QStyleHints>
#include <QTimer>

#include "qtdriver.h"

namespace {

// Desktops stop a cursor's blinking after 10 s without input, so an idle session sleeps.
int msIdleLimit = 10000;

class BlinkRest : public QObject {
public:
    BlinkRest() {
        idle_.setSingleShot(true);
        idle_.setInterval(msIdleLimit);
        connect(&idle_, &QTimer::timeout, this, [this] { rest(); });
        idle_.start();
    }

    void setLimit(int ms) {
        idle_.setInterval(ms);
        wake();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::TabletPress:
        case QEvent::TouchBegin:
            wake();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The flash time is the style hints' own: the line edits listen to its change, show the
    // cursor steadily at 0 and stop their blink timer.
    void rest() {
        QStyleHints* h = QGuiApplication::styleHints();
        if (h->cursorFlashTime() == 0) return;
        msFlash_ = h->cursorFlashTime();
        h->setCursorFlashTime(0);
    }

    void wake() {
        // A single-shot timer restarted: no periodic wake-up of its own while typing.
        idle_.start();
        if (msFlash_ > 0) {
            QGuiApplication::styleHints()->setCursorFlashTime(msFlash_);
            msFlash_ = 0;
        }
    }

    QTimer idle_;
    int msFlash_ = 0;  // the flash time while at rest, else 0
};

BlinkRest* pRest = nullptr;

}  // namespace

void QtInstallBlinkRest() {
    if (pRest) return;
    pRest = new BlinkRest;
    pRest->setParent(qApp);
    qApp->installEventFilter(pRest);
}

void QtSetBlinkRestAfter(int ms) {
    msIdleLimit = ms;
    if (pRest) pRest->setLimit(ms);
}
