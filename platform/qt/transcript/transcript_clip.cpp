// SPDX-License-Identifier: MIT
// transcript_clip.cpp: the transcript's text on the clipboard: taken at once as a snapshot,
// made into UTF-8 on a thread of its own, and served from there, so copying the whole
// scrollback does not hold up the window thread.
#include "transcript_p.h"

#include <QMimeData>
#include <QStringList>

#include <future>
#include <thread>

namespace {

const QString kPlain = QStringLiteral("text/plain");
const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");

class SnapshotMimeData : public QMimeData {
public:
    explicit SnapshotMimeData(transcript::TextSnapshot snap) {
        std::promise<QByteArray> made;
        bytes_ = made.get_future().share();
        // Detached: a clipboard taken over before the text is ready need not wait for it.
        std::thread([snap = std::move(snap), made = std::move(made)]() mutable {
            made.set_value(snap.toUtf8());
        }).detach();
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
    std::shared_future<QByteArray> bytes_;
};

}  // namespace

QMimeData* transcript::clipboardData(const Store& store, qint64 from, qint64 to) {
    return new SnapshotMimeData(store.snapshot(from, to));
}
