// The pixel buffer of a top-level window, made and brought into memory before the window is
// first painted.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <thread>

class QWidget;

// Gives the window its native window and a pixel buffer of its present size, then has the
// buffer's pages mapped and read in on a thread of its own while the caller goes on building
// and showing the window. Otherwise the first paint does it page by page, which costs more
// than the painting. The thread only reads; it is waited for before the window is first
// exposed or updated (so before anything is painted), when the widget or its native window
// goes, and when this object goes. Where the platform hands out its buffer only at paint
// time (Wayland), or no thread can be started, nothing is done.
class WindowBuffer : public QObject {
public:
    explicit WindowBuffer(QWidget *window);
    ~WindowBuffer() override;
    WindowBuffer(const WindowBuffer &) = delete;
    WindowBuffer &operator=(const WindowBuffer &) = delete;

    // Whether the buffer is being brought in.
    bool active() const { return thread_.joinable(); }
    // Waits for the thread, if any.
    void finish();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::jthread thread_;
    QPointer<QWindow> handle_;
};
