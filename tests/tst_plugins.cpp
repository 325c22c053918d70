#include "modules/core/functions.h"
#include "modules/core/runner.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

// Every bundled program answers through the path the program uses for it.
class TestPlugins : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersItsVersion_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ffmpeg") << FFMPEG() << QStringList{"-version"} << "^ffmpeg version \\S+";
        QTest::newRow("ffprobe") << FFPROBE() << QStringList{"-version"} << "^ffprobe version \\S+";
        QTest::newRow("ebook-convert") << BOOK_CONVERT() << QStringList{"--version"} << "^ebook-convert \\(calibre \\d";
        QTest::newRow("ebook-meta") << BOOK_META() << QStringList{"--version"} << "^ebook-meta \\(calibre \\d";
        QTest::newRow("pdfinfo") << PDFINFO() << QStringList{"-v"} << "^pdfinfo version \\d";
        QTest::newRow("pdftoppm") << PDFTOPPM() << QStringList{"-v"} << "^pdftoppm version \\d";
        QTest::newRow("qpdf") << QPDF() << QStringList{"--version"} << "^qpdf version \\d";
        QTest::newRow("exiftool") << EXIFTOOL() << QStringList{"-ver"} << "^\\d+\\.\\d+";
        QTest::newRow("magick") << MAGICK() << QStringList{"-version"} << "^Version: ImageMagick \\d";
        QTest::newRow("magick montage") << MAGICK() << QStringList{"montage", "-version"} << "^Version: ImageMagick \\d";
    }
    void answersItsVersion()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QVERIFY(QFileInfo(path).isAbsolute());
        QVERIFY2(path.startsWith(QCoreApplication::applicationDirPath() + "/plugins/"), qPrintable(path));
        QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path));
        RunOptions opt;
        opt.timeoutMs = 60000;
        opt.logCommand = false;
        const RunResult r = runProgram(path, args, opt);
        QVERIFY2(r.ok(), qPrintable(r.errorString + r.output));
        const QRegularExpression re(expected, QRegularExpression::MultilineOption);
        QVERIFY2(re.match(r.output).hasMatch(), qPrintable(r.output.left(300)));
    }

    void montageReallyMontages()
    {
        // The wrapper dispatches "montage" to the montage program: two tiles side by side.
        QTemporaryDir dir;
        const QString out = dir.path() + "/sheet.png";
        RunOptions opt;
        opt.logCommand = false;
        opt.writeFiles << out;
        const RunResult r = runProgram(MAGICK(), {"montage", "xc:red[10x10]", "xc:blue[10x10]", "-tile", "2x1",
                                                  "-geometry", "+0+0", out}, opt);
        QVERIFY2(r.ok(), qPrintable(r.output));
        QImage img(out);
        QCOMPARE(img.size(), QSize(20, 10));
        QCOMPARE(img.pixelColor(2, 2), QColor(Qt::red));
        QCOMPARE(img.pixelColor(17, 2), QColor(Qt::blue));
    }
};

QTEST_GUILESS_MAIN(TestPlugins)
#include "tst_plugins.moc"
