// The program's own SVG pictures are drawn without Qt's image and icon plugins: they must look
// exactly as the plugins draw them, in every icon state, and other paths keep Qt's way.
#include "widgets/framework/style.h"
#include "widgets/framework/svgIcon.h"
#include "widgets/framework/views.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QPixmapCache>
#include <QTest>

#include <thread>

class TestSvgIcon : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { registerImageResources(); }

    void drawnAsQtDrawsThem_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("theme icon, button size") << QStringLiteral(":/light/home.svg") << QSize(32, 32);
        QTest::newRow("theme icon, small") << QStringLiteral(":/dark/search.svg") << QSize(16, 16);
        QTest::newRow("edition logo, window size") << QStringLiteral(":quilloTool.svg") << QSize(48, 48);
        QTest::newRow("wide cell") << QStringLiteral(":/light/favorites.svg") << QSize(40, 24);
    }

    void drawnAsQtDrawsThem()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QVERIFY(isOwnSvg(path));
        QVERIFY2(QFile::exists(path), qPrintable(path));
        const QIcon ours = svgIcon(path);
        const QIcon qts(path);
        QVERIFY(!ours.isNull());
        QCOMPARE(ours.actualSize(size), qts.actualSize(size));
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            const QImage a = ours.pixmap(size, mode).toImage();
            const QImage b = qts.pixmap(size, mode).toImage();
            QCOMPARE(a.size(), b.size());
            QVERIFY2(a == b.convertToFormat(a.format()), qPrintable(QStringLiteral("mode %1").arg(int(mode))));
        }
        // The picture of the views: stretched to the cell, as the image reader scales it.
        QImageReader reader(path);
        reader.setScaledSize(size);
        const QImage read = reader.read();
        QVERIFY(!read.isNull());
        QCOMPARE(svgImage(path, size), read.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QCOMPARE(viewPixmap(path, size).toImage(), read.convertToFormat(viewPixmap(path, size).toImage().format()));
    }

    void preparedOnAnotherThread()
    {
        // Drawn ahead on a worker, then shown by an icon made on this thread: the same pixels.
        const QString path = QStringLiteral(":/dark/home.svg");
        const QSize size(32, 32);
        std::thread worker([&] { prepareSvgIcons({{path, size}, {QStringLiteral("/not/ours.svg"), size}}); });
        worker.join();
        const QImage shown = svgIcon(path).pixmap(size).toImage();
        QPixmapCache::clear();
        QCOMPARE(shown, svgIcon(path).pixmap(size).toImage());
        QCOMPARE(shown, QIcon(path).pixmap(size).toImage().convertToFormat(shown.format()));
    }

    void disabledLooksDisabled()
    {
        const QIcon icon = svgIcon(QStringLiteral(":/light/home.svg"));
        QVERIFY(icon.pixmap(24, QIcon::Disabled).toImage() != icon.pixmap(24, QIcon::Normal).toImage());
    }

    void otherPaths()
    {
        // A missing picture of ours is a null icon and an empty image; a file of the user's
        // goes through Qt.
        QVERIFY(svgIcon(QStringLiteral(":/light/no-such-icon.svg")).isNull());
        QVERIFY(svgImage(QStringLiteral(":/light/no-such-icon.svg"), QSize(8, 8)).isNull());
        QVERIFY(!isOwnSvg(QStringLiteral("/home/someone/picture.svg")));
        QVERIFY(!isOwnSvg(QStringLiteral(":/light/picture.png")));
        QVERIFY(svgIcon(QStringLiteral("/no/such/file.svg")).isNull());
    }
};

QTEST_MAIN(TestSvgIcon)
#include "tst_svgicon.moc"
