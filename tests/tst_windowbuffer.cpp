// A window's pixel buffer made before its first paint: the first paint must go into that very
// buffer, with the window looking as it would without it, and the thread that reads the buffer
// in must be done before anything paints or frees it.
#include "widgets/framework/windowBuffer.h"

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

// A window of one flat colour with a child, as big as the program's window.
std::unique_ptr<QWidget> makeWindow()
{
    auto window = std::make_unique<QWidget>();
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(10, 120, 200));
    window->setPalette(palette);
    auto *layout = new QVBoxLayout(window.get());
    layout->addWidget(new QLabel(QStringLiteral("text")));
    window->resize(1234, 789);
    return window;
}

const uchar *bufferBits(QWidget *window)
{
    QPaintDevice *device = window->backingStore() ? window->backingStore()->paintDevice() : nullptr;
    return device && device->devType() == QInternal::Image ? static_cast<QImage *>(device)->constBits() : nullptr;
}

}  // namespace

class TestWindowBuffer : public QObject {
    Q_OBJECT
private slots:
    void firstPaintGoesIntoThePreparedBuffer()
    {
        auto window = makeWindow();
        WindowBuffer buffer(window.get());
        QVERIFY(window->testAttribute(Qt::WA_WState_Created));
        QCOMPARE(window->backingStore()->size(), window->size());
        const uchar *prepared = bufferBits(window.get());
        QVERIFY(prepared);

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(!buffer.active());   // waited for before the exposure was handled
        QTRY_VERIFY(bufferBits(window.get()) != nullptr);
        QCOMPARE(bufferBits(window.get()), prepared);   // not made again at the first paint
        const auto *image = static_cast<QImage *>(window->backingStore()->paintDevice());
        QCOMPARE(image->pixelColor(5, image->height() - 5), QColor(10, 120, 200));
    }

    void windowGoneBeforeItIsShown()
    {
        // The buffer is freed with the window; the reading thread must be finished by then.
        for (int i = 0; i < 5; ++i) {
            auto window = makeWindow();
            WindowBuffer buffer(window.get());
            window.reset();
            QVERIFY(!buffer.active());
        }
    }

    void windowResizedBeforeItIsShown()
    {
        auto window = makeWindow();
        WindowBuffer buffer(window.get());
        window->resize(300, 200);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(!buffer.active());
        QTRY_COMPARE(window->backingStore()->size(), QSize(300, 200));
    }

    void nothingForAChildWidget()
    {
        auto window = makeWindow();
        auto *child = new QWidget(window.get());
        WindowBuffer buffer(child);
        QVERIFY(!buffer.active());
        QVERIFY(!window->testAttribute(Qt::WA_WState_Created));
    }
};

QTEST_MAIN(TestWindowBuffer)
#include "tst_windowbuffer.moc"
