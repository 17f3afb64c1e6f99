// SPDX-License-Identifier: MIT
// transcript_clip.cpp: the transcript's text on the clipboard: taken at once as a snapshot,
// made into UTF-8 on a thread of its own, and served from there, so copying the whole
// scrollback does not hold up the window thread.
#include "transcript_p.h"

#include <QMimeData>
#include <QStringList>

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
        // Whoever holds the text last frees it: this thread, or the one making it if unfinished.
        if (size_ < kFreeAsideBytes) return;
        try {
            std::thread([bytes = std::move(bytes_)] {}).detach();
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
