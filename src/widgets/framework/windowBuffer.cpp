#include "windowBuffer.h"

#include <QBackingStore>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPlatformSurfaceEvent>
#include <QWidget>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23   // Linux 5.14; older kernels refuse it, which costs nothing
#endif

namespace {

// Maps the pages as if written (their contents stay as they are), then reads one byte of each:
// on some virtual machines the first access from the program costs as much again as mapping.
void bringIn(const unsigned char *bits, std::size_t bytes, std::size_t page)
{
    // Whole pages around the pixels: a mapping starts and ends on page bounds, so this stays
    // inside the buffer's mapping.
    const auto first = reinterpret_cast<std::uintptr_t>(bits) / page * page;
    const auto last = (reinterpret_cast<std::uintptr_t>(bits) + bytes + page - 1) / page * page;
    madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
    unsigned sum = 0;
    for (std::size_t offset = 0; offset < bytes; offset += page)
        sum += static_cast<const volatile unsigned char *>(bits)[offset];
    static_cast<void>(sum);
}

}  // namespace

WindowBuffer::WindowBuffer(QWidget *window)
{
    const QString platform = QGuiApplication::platformName();
    if (!window || !window->isWindow()
        || (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen")))
        return;
    window->winId();
    handle_ = window->windowHandle();
    QBackingStore *store = window->backingStore();
    if (!handle_ || !store)
        return;
    if (store->size() != window->size())
        store->resize(window->size());
    QPaintDevice *device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return;
    const auto *image = static_cast<const QImage *>(device);
    const unsigned char *bits = image->constBits();
    const qsizetype bytes = image->sizeInBytes();
    const long page = sysconf(_SC_PAGESIZE);
    if (!bits || bytes <= 0 || page <= 0)
        return;
    handle_->installEventFilter(this);
    // A widget's pixel buffer goes before its native window does, but after this signal.
    connect(window, &QObject::destroyed, this, &WindowBuffer::finish);
    try {
        thread_ = std::jthread(bringIn, bits, static_cast<std::size_t>(bytes), static_cast<std::size_t>(page));
    } catch (const std::system_error &) {
        // The first paint brings the buffer in, as without this.
    }
}

WindowBuffer::~WindowBuffer()
{
    finish();
}

void WindowBuffer::finish()
{
    if (thread_.joinable())
        thread_.join();
    if (handle_)
        handle_->removeEventFilter(this);
}

bool WindowBuffer::eventFilter(QObject *watched, QEvent *event)
{
    // Anything after which the buffer may be painted, resized or freed.
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::UpdateRequest:
    case QEvent::Resize:
    case QEvent::Hide:
        finish();
        break;
    case QEvent::PlatformSurface:
        if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
            == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            finish();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
