// SPDX-License-Identifier: MIT
// x11clip.h: a paste's text fetched from another program's X selection without holding the
// window thread: the transfer and its decoding run on a thread of their own; so does the check
// of the program's own text in UTF-8.
#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QObject>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class QtTextFetch : public QObject {
public:
    enum class Result {
        Text,    // the text, in UTF-8 as Qt's clipboard would give it
        NoUtf8,  // the owner offers no UTF-8 text (or there is none), or no X connection of the
                 // fetch's own could be made: ask Qt's clipboard
        Failed,  // no answer in time, or the connection failed: nothing to paste
    };

    // Starts fetching the text of mode's selection; nullptr where Qt's clipboard has it at hand
    // (not on X, or this program's own text not in UTF-8). The fetch is a child of parent;
    // deleting it stops the thread and waits for it.
    static QtTextFetch* start(QClipboard::Mode mode, QObject* parent);
    ~QtTextFetch() override;

    QClipboard::Mode mode() const { return mode_; }
    // Runs fn on the window thread once the fetch has ended: at once if it has.
    void whenDone(std::function<void()> fn);
    // The outcome, and the text handed over (once).
    Result take(QByteArray* pText);

private:
    // own: this program's text, to be checked only; none: to be fetched from the owner.
    QtTextFetch(QClipboard::Mode mode, QObject* parent, std::optional<QByteArray> own);
    void delivered();

    const QClipboard::Mode mode_;
    const int fdStop_;  // written by the destructor: the thread gives up its wait
    std::thread worker_;
    std::mutex mutex_;  // guards text_ and result_, written by the thread
    QByteArray text_;
    Result result_ = Result::Failed;
    bool fDelivered_ = false;       // the window thread's: the thread's outcome has come
    std::function<void()> onDone_;  // the window thread's
};
