// SPDX-License-Identifier: MIT
// transcript_clip.cpp: the transcript's text on the clipboard: taken at once as a snapshot,
// made into UTF-8 on a thread of its own, and served from there, so copying the whole
// scrollback does not hold up the window thread.
#include "transcript_p.h"

#include <QMimeData>
#include <QStringList>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <system_error>
#include <thread>

namespace {

const QString kPlain = QStringLiteral("text/plain");
const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");
// Text at least this long is let go of on a thread of its own: giving tens of megabytes back
// to the system takes the kernel milliseconds, and the clipboard drops its old data on the
// window thread (a selection in any field takes over the primary one).
constexpr qint64 kFreeAsideBytes = 1 << 20;
// It goes back this much at a time.
constexpr uintptr_t kReleaseStep = 1 << 20;

// Gives the text's memory back a step at a time, making way for other threads between steps,
// then frees it: one release of it all kept the kernel busy for milliseconds on the processor
// this thread was started on, which is the window thread's.
void releaseInSteps(std::shared_future<QByteArray> bytes) {
    const QByteArray& b = bytes.get();
    // Only text nobody else holds: a copy handed to a transfer may still be read.
    if (b.isDetached()) {
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const auto first = reinterpret_cast<uintptr_t>(b.constData());
        // Whole pages inside the text only: the allocator's own records lie outside it.
        uintptr_t at = (first + page - 1) & ~(page - 1);
        const uintptr_t end = (first + uintptr_t(b.size())) & ~(page - 1);
        while (at < end) {
            const uintptr_t n = std::min(end - at, kReleaseStep);
            madvise(reinterpret_cast<void*>(at), n, MADV_DONTNEED);
            at += n;
            sched_yield();
        }
    }
    bytes = {};
}

class SnapshotMimeData : public QMimeData {
public:
    explicit SnapshotMimeData(transcript::TextSnapshot snap) : size_(snap.size()) {
        std::promise<QByteArray> made;
        bytes_ = made.get_future().share();
        // Detached: a clipboard taken over before the text is ready need not wait for it.
        std::thread([snap = std::move(snap), made = std::move(made)]() mutable {
            made.set_value(snap.toUtf8());
        }).detach();
    }
    ~SnapshotMimeData() override {
        if (size_ < kFreeAsideBytes) return;
        try {
            std::thread(releaseInSteps, std::move(bytes_)).detach();
        } catch (const std::system_error&) {
            // No thread to be had (a process limit): it is freed here after all.
        }
    }

    QStringList formats() const override { return {kPlain, kPlainUtf8}; }
    bool hasFormat(const QString& mime) const override { return mime == kPlain || mime == kPlainUtf8; }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override {
        if (!hasFormat(mime)) return {};
        // Ready within a few tens of milliseconds of the copy, long before a paste asks.
        const QByteArray& bytes = bytes_.get();
        if (type.id() == QMetaType::QString) return QString::fromUtf8(bytes);
        return bytes;
    }

private:
    qint64 size_;
    std::shared_future<QByteArray> bytes_;
};

}  // namespace

QMimeData* transcript::clipboardData(const Store& store, qint64 from, qint64 to) {
    return new SnapshotMimeData(store.snapshot(from, to));
}
