// SPDX-License-Identifier: MIT
// probe.cpp: the benchmarks' probe in the output view, built into vantrel-probe alone (the
// installed program has none). Nothing happens unless VANTREL_PROBE names a file at start-up;
// then the first output view made reports there, one line per event, with
// times in microseconds of CLOCK_MONOTONIC (the clock the X server stamps input with, in ms):
//   attach T                 the view was made
//   shown T                  its first paint
//   key XMS T                Enter (either) released: the X server's time in ms, when Qt had it
//   inserted NAME T HELD     a marker @@vbench:NAME@@ arrived in the view, HELD bytes then held
//   painted NAME T HELD      the first paint after the view's frame that took the marker in
//   gap T US                 two event-loop ticks 1 ms apart in intent were US apart (>= 2 ms)
//   input KIND XMS T         user input reached the window: KIND press or release (a mouse
//                            button), move (the mouse moved with a button down), wheel, or
//                            key (a key other than a modifier pressed); XMS as for key
//   paint T                  the view began any paint
//   expose T                 the window was exposed again after being hidden (mapped, uncovered)
//   resize T                 the window learnt its new size
//   geometry T X Y W H BX BY BW BH   the view's viewport and its vertical scroll bar, in screen
//                            pixels, at its first paint (mapping to the screen asks the X
//                            server, so not at every resize)
//   frame T US               a paint of the view ended at T and took US
// The benchmark's scripts print the markers; what a user types or a shell prints never turns
// the probe on.
#include "probe.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWindow>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "pmdriver.h"
#include "qtdriver.h"
#include "transcript.h"

namespace {

constexpr char kPrefix[] = "@@vbench:";
constexpr qint64 kPrefixLen = sizeof kPrefix - 1;
constexpr qint64 kNameMax = 64;
constexpr qint64 kMarkMax = kPrefixLen + kNameMax + 2;  // prefix, name, "@@"
constexpr qint64 kGapReportUs = 2000;

qint64 NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// A complete marker starting at p[i], ending before n: its end (one past the last '@') and its
// name; else 0.
qint64 MarkerAt(const char* p, qint64 i, qint64 n, QByteArray* name) {
    if (n - i < kPrefixLen + 3 || memcmp(p + i, kPrefix, kPrefixLen) != 0) return 0;
    const qint64 s = i + kPrefixLen;
    for (qint64 j = s; j < n && j - s <= kNameMax; ++j) {
        if (p[j] == '@') {
            if (j == s || j + 1 >= n || p[j + 1] != '@') return 0;
            *name = QByteArray(p + s, j - s);
            return j + 2;
        }
        if (!NameChar(p[j])) return 0;
    }
    return 0;
}

class Probe : public QObject {
public:
    Probe(int fd, TranscriptView* view) : fd_(fd), view_(view) {
        report("attach %lld\n", NowUs());
        // The application's filter sees every event of every object, the view's paints too.
        qApp->installEventFilter(this);
        connect(view, &TranscriptView::textChanged, this, [this] {
            for (Mark& m : marks_) m.framed = true;
        });
        connect(view, &QObject::destroyed, this, [this] { view_ = nullptr; });
        connect(view, &TranscriptView::findStatusChanged, this, [this] {
            if (!view_) return;
            const TranscriptView::FindStatus st = view_->findStatus();
            report("find %s %lld %lld\n", st.searching ? "searching" : st.found ? "found" : "none", NowUs(), st.count);
        });
        // A 1 ms tick: a late tick is a stall of the window thread, whatever caused it.
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(1);
        connect(&tick_, &QTimer::timeout, this, [this] {
            const qint64 now = NowUs();
            if (lastTick_ > 0 && now - lastTick_ >= kGapReportUs) report("gap %lld %lld\n", now, now - lastTick_);
            lastTick_ = now;
        });
        tick_.start();
    }

    bool watches(const TranscriptView* view) const { return view == view_; }

    void inserted(const char* p, qint64 n) {
        if (n <= 0) return;
        // A marker may be cut between two inserts: those that end in this one and start in
        // the bytes kept from before are looked for in a small joined buffer...
        if (!carry_.isEmpty()) {
            const qint64 c = carry_.size();
            QByteArray buf = carry_ + QByteArray(p, int(std::min(n, kMarkMax)));
            for (qint64 i = 0; i < c; ++i) {
                QByteArray name;
                const qint64 end = buf[i] == '@' ? MarkerAt(buf.constData(), i, buf.size(), &name) : 0;
                if (end > c) found(name);
            }
        }
        // ...the rest, whole in this insert, here.
        for (const char* q = p; (q = static_cast<const char*>(memchr(q, '@', size_t(p + n - q)))) != nullptr;) {
            QByteArray name;
            const qint64 end = MarkerAt(p, q - p, n, &name);
            if (end > 0) {
                found(name);
                q = p + end;
            } else {
                ++q;
            }
        }
        if (n >= kMarkMax - 1) {
            carry_ = QByteArray(p + n - (kMarkMax - 1), int(kMarkMax - 1));
        } else {
            carry_.append(p, int(n));
            if (carry_.size() > kMarkMax - 1) carry_.remove(0, carry_.size() - int(kMarkMax - 1));
        }
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && view_ && o == view_->viewport() && !inPaint_) {
            const qint64 now = NowUs();
            if (!shown_) {
                shown_ = true;
                report("shown %lld\n", now);
                geometry();
            }
            report("paint %lld\n", now);
            for (size_t i = 0; i < marks_.size();) {
                if (marks_[i].framed) {
                    report("painted %s %lld %lld\n", marks_[i].name.constData(), now, qint64(view_->length()));
                    marks_.erase(marks_.begin() + qptrdiff(i));
                } else {
                    ++i;
                }
            }
            // The paint itself, timed: delivered from here, and not again after.
            inPaint_ = true;
            QCoreApplication::sendEvent(o, e);
            inPaint_ = false;
            const qint64 end = NowUs();
            report("frame %lld %lld\n", end, end - now);
            return true;
        } else if (e->type() == QEvent::Expose && o->isWindowType() && view_ && o == view_->window()->windowHandle()) {
            if (static_cast<QWindow*>(o)->isExposed()) report("expose %lld\n", NowUs());
        } else if (e->type() == QEvent::Resize && o->isWindowType() && view_ && o == view_->window()->windowHandle()) {
            report("resize %lld\n", NowUs());
        } else if (o->isWindowType() &&
                   (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
                    e->type() == QEvent::MouseMove || e->type() == QEvent::Wheel || e->type() == QEvent::KeyPress)) {
            auto* ie = static_cast<QInputEvent*>(e);
            const char* kind = e->type() == QEvent::MouseButtonPress     ? "press"
                               : e->type() == QEvent::MouseButtonRelease ? "release"
                               : e->type() == QEvent::MouseMove          ? "move"
                               : e->type() == QEvent::Wheel              ? "wheel"
                                                                         : "key";
            const bool modifier = e->type() == QEvent::KeyPress && [k = static_cast<QKeyEvent*>(e)->key()] {
                return k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta;
            }();
            if (!modifier &&
                (e->type() != QEvent::MouseMove || static_cast<QMouseEvent*>(e)->buttons() != Qt::NoButton))
                report("input %s %llu %lld\n", kind, (unsigned long long)ie->timestamp(), NowUs());
        }
        if (e->type() == QEvent::KeyRelease && o->isWindowType()) {
            // Input reaches the window first, then its widgets: the window's is the one report.
            auto* k = static_cast<QKeyEvent*>(e);
            if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !k->isAutoRepeat())
                report("key %llu %lld\n", (unsigned long long)k->timestamp(), NowUs());
        }
        return false;
    }

private:
    struct Mark {
        QByteArray name;
        bool framed;
    };

    void geometry() {
        const QWidget* vp = view_->viewport();
        const QScrollBar* sb = view_->verticalScrollBar();
        const QPoint v = vp->mapToGlobal(QPoint(0, 0)), b = sb->mapToGlobal(QPoint(0, 0));
        report("geometry %lld %d %d %d %d %d %d %d %d\n", NowUs(), v.x(), v.y(), vp->width(), vp->height(), b.x(),
               b.y(), sb->width(), sb->height());
    }

    void found(const QByteArray& name) {
        report("inserted %s %lld %lld\n", name.constData(), NowUs(), view_ ? qint64(view_->length()) : 0LL);
        marks_.push_back({name, false});
    }

    void report(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char line[256];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
        if (n > 0) (void)!write(fd_, line, size_t(std::min<int>(n, sizeof line - 1)));
    }

    int fd_;
    TranscriptView* view_;
    QTimer tick_;
    qint64 lastTick_ = 0;
    bool shown_ = false;
    bool inPaint_ = false;
    QByteArray carry_;
    std::vector<Mark> marks_;
};

Probe* pProbe = nullptr;

}  // namespace

void QtProbeAttachView(TranscriptView* view) {
    static bool fLooked = false;
    if (fLooked || !view) return;
    fLooked = true;
    const char* path = getenv("VANTREL_PROBE");
    if (!path || !*path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    pProbe = new Probe(fd, view);
    pProbe->setParent(qApp);
}

void QtProbeInserted(const TranscriptView* view, const char* pch, qint64 cb) {
    if (pProbe && pProbe->watches(view)) pProbe->inserted(pch, cb);
}

namespace {

const PmDriver* pDriverReal;
PmDriver driverProbed;
HWND hwndWatched;
PFNWP pfnwpView;

// Under everything else on the view (it is subclassed as it is made): every insert, the
// console's echoes and the link's output alike, passes here on its way in.
MRESULT EXPENTRY ProbeViewProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    MRESULT mr = pfnwpView(hwnd, msg, mp1, mp2);
    if ((msg == MLM_INSERT || msg == MLM_APPEND) && PVOIDFROMMP(mp1) != nullptr) {
        const char* psz = static_cast<const char*>(PVOIDFROMMP(mp1));
        QtProbeInserted(qobject_cast<TranscriptView*>(QtWidgetOf(hwnd)), psz, qint64(strlen(psz)));
    }
    return mr;
}

void ProbeCreated(HWND hwnd) {
    pDriverReal->created(hwnd);
    if (hwndWatched != NULLHANDLE || PmQueryClassName(hwnd) == nullptr || strcmp(PmQueryClassName(hwnd), WC_MLE) != 0)
        return;
    auto* view = qobject_cast<TranscriptView*>(QtWidgetOf(hwnd));
    if (!view) return;
    hwndWatched = hwnd;
    pfnwpView = WinSubclassWindow(hwnd, ProbeViewProc);
    QtProbeAttachView(view);
}

}  // namespace

void QtProbeUseDriver(void) {
    pDriverReal = PmCurrentDriver();
    driverProbed = *pDriverReal;
    driverProbed.created = ProbeCreated;
    PmUseDriver(&driverProbed);
}
