// The work a drawing asks of the renderer is bounded: elements and attributes at every depth
// (a drawing nested in another counts once for each drawing around it), attributes in one tag,
// the size of the cleaned document, what inline data unpacks to and the bytes of the file read.
// Each bound is checked from both sides, on the cleaner itself; tst_drawings checks that every
// path that draws a drawing refuses one past them.

#include "drawingfixtures.h"
#include "testenv.h"

#include "modules/images/drawing.h"
#include "modules/images/imageIO.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace drawfx;

class TestDrawingBounds : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString in;

    QString inFile(const QString &name) const { return QDir(in).filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath(QStringLiteral("log")));
        in = tmp.filePath(QStringLiteral("in"));
        QDir().mkpath(in);
    }

    // A packed drawing is unpacked only so far: a few kilobytes that unpack to more than a
    // drawing may add are left out; one of a sensible size stays.
    void unpackingIsBounded_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a megabyte") << (1 << 20) << true;
        QTest::newRow("eighty megabytes") << (80 << 20) << false;
    }
    void unpackingIsBounded()
    {
        QFETCH(int, padding);
        QFETCH(bool, kept);
        QByteArray inner = drawingWithImage(QString());
        inner.insert(inner.lastIndexOf("</svg>"), QByteArray(padding, ' '));
        const QByteArray packed = gzip(inner);
        QVERIFY(!packed.isEmpty() && packed.size() < 200 << 10);
        const QByteArray out = drawing::withoutExternalReferences(drawingWithImage(dataUri(packed, "image/png")));
        QCOMPARE(out.contains("href="), kept);
    }

    // The work a drawing asks of the renderer is bounded, not only its bytes: elements and
    // attributes at every depth together (a nested drawing counts once more for each drawing
    // around it, as the renderer reads it that often) and the size of the cleaned document.
    // Each bound from both sides.
    void workIsBounded_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("elements at the bound") << "elements" << qint64(1'000'000) << QString();
        QTest::newRow("elements past the bound") << "elements" << qint64(1'000'001) << "more than 1000000 elements";
        QTest::newRow("attributes at the bound") << "attributes" << qint64(625'001) << QString();
        QTest::newRow("attributes past the bound") << "attributes" << qint64(625'002) << "more than 5000000 attributes";
        // 3 elements outside, twice the inner ones.
        QTest::newRow("nested elements under the bound") << "nested" << qint64(499'998) << QString();
        QTest::newRow("nested elements past the bound") << "nested" << qint64(499'999) << "more than 1000000 elements";
        // Every '>' of the text is written back as "&gt;".
        QTest::newRow("cleaned size under the bound") << "text" << qint64(((256 << 20) - 1024) / 4) << QString();
        QTest::newRow("cleaned size past the bound") << "text" << qint64(64 << 20) << "more than 256 MB";
    }
    void workIsBounded()
    {
        QFETCH(QString, shape);
        QFETCH(qint64, count);
        QFETCH(QString, refusal);
        QByteArray svg;
        if (shape == QLatin1String("elements"))
            svg = manyElements(count);
        else if (shape == QLatin1String("attributes"))
            svg = manyElements(count, "<g a=\"1\" b=\"1\" c=\"1\" d=\"1\" e=\"1\" f=\"1\" g=\"1\" h=\"1\"/>");
        else if (shape == QLatin1String("nested"))
            svg = drawingWithImage(dataUri(manyElements(count)));
        else
            // In texts of a megabyte or less, as a long drawing holds them.
            svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">" +
                  ("<text>" + QByteArray(1 << 20, '>') + "</text>").repeated(count >> 20) +
                  "<text>" + QByteArray(count & ((1 << 20) - 1), '>') + "</text></svg>";
        QString error;
        QByteArray out;
        try {
            out = drawing::withoutExternalReferences(svg);
        } catch (const ImgError &e) {
            error = QString::fromUtf8(e.what());
        }
        if (refusal.isEmpty()) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // Nothing was left out.
            QVERIFY(out.trimmed().endsWith("</svg>") && (shape != QLatin1String("nested") || out.contains("base64,")));
        } else {
            QVERIFY2(error.contains(refusal), qPrintable(error));
        }
    }

    // One tag of many attributes costs the XML reader time that grows with their square, so they
    // are counted in the document's text first, in whatever encoding it is written; what comments
    // and quoted values hold is not counted.
    void attributesPerTag_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("attributes");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the bound") << "UTF-8" << "tag" << 256 << false;
        QTest::newRow("past the bound") << "UTF-8" << "tag" << 257 << true;
        QTest::newRow("a hundred thousand") << "UTF-8" << "tag" << 100'000 << true;
        QTest::newRow("UTF-16 at the bound") << "UTF-16" << "tag" << 256 << false;
        QTest::newRow("UTF-16 past the bound") << "UTF-16" << "tag" << 257 << true;
        QTest::newRow("UTF-7 past the bound") << "UTF-7" << "tag" << 257 << true;
        QTest::newRow("through an entity") << "UTF-8" << "entity" << 257 << true;
        QTest::newRow("in a comment") << "UTF-8" << "comment" << 10'000 << false;
        QTest::newRow("in a quoted value") << "UTF-8" << "value" << 10'000 << false;
    }
    void attributesPerTag()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, where);
        QFETCH(int, attributes);
        QFETCH(bool, refused);
        // Each '=' stands alone, escaped in UTF-7 as a writer of that encoding may escape it.
        const QString equals = encoding == QLatin1String("UTF-7") ? QStringLiteral("+AD0-") : QStringLiteral("=");
        QString many;
        for (int i = 0; i < attributes; ++i)
            many += QStringLiteral(" a%1%2'1'").arg(i).arg(equals);
        QString body = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/>");
        if (where == QLatin1String("tag"))
            body += QStringLiteral("<g%1/>").arg(many);
        else if (where == QLatin1String("entity"))
            body += QStringLiteral("&e;&e;");
        else if (where == QLatin1String("comment"))
            body += QStringLiteral("<!-- <g%1/> -->").arg(many);
        else
            body += QStringLiteral("<g id=\"%1\"/>").arg(many);
        body += QStringLiteral("</svg>");
        QString declaration = QStringLiteral("<?xml version='1.0' encoding='%1'?>").arg(encoding);
        if (where == QLatin1String("entity"))
            declaration += QStringLiteral("<!DOCTYPE svg [<!ENTITY e \"<g%1/>\">]>").arg(many);
        QByteArray svg;
        if (encoding == QLatin1String("UTF-7")) {
            svg = (declaration + body).toLatin1();
        } else {
            QStringEncoder encode(encoding.toLatin1().constData(), QStringConverter::Flag::WriteBom);
            svg = encode(declaration + body);
        }
        QString error;
        stopIfRunaway("the cleaner", [&] {
            try {
                drawing::withoutExternalReferences(svg);
            } catch (const ImgError &e) {
                error = QString::fromUtf8(e.what());
            }
        });
        if (refused)
            QVERIFY2(error.contains(QStringLiteral("an element with more than 256 attributes")), qPrintable(error));
        else
            QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // A drawing file too large to be a drawing is refused before it is read.
    void largeFileIsNotRead_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("at the bound") << qint64(256 << 20) << "cannot read the drawing";
        QTest::newRow("past the bound") << (qint64(256 << 20) + 1) << "the drawing is too large";
    }
    void largeFileIsNotRead()
    {
        QFETCH(qint64, size);
        QFETCH(QString, error);
        // Holes: nothing is written, and only a read would make the zeros.
        const QString path = inFile("large.svg");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size));
        f.close();
        QString caught;
        try {
            drawing::load(path);
        } catch (const ImgError &e) {
            caught = QString::fromUtf8(e.what());
        }
        QFile::remove(path);
        QVERIFY2(caught.contains(error), qPrintable(caught));
    }

    // A drawing nested in a drawing is read by the renderer once for each drawing around it, so
    // its elements count that often: drawings at depth 2 and more, each well under the bound on
    // elements, are refused together; counted once each, they would pass and cost the renderer
    // the multiple.
    void nestedDrawingsCountPerDepth_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("elements");
        // Counted once: 400,000 and 300,000 elements.
        QTest::newRow("four at depth 2") << 2 << 4 << 100'000;
        QTest::newRow("three at depth 3") << 3 << 3 << 100'000;
    }
    void nestedDrawingsCountPerDepth()
    {
        QFETCH(int, depth);
        QFETCH(int, copies);
        QFETCH(int, elements);
        QByteArray inner = manyElements(elements);
        for (int d = 2; d < depth; ++d)
            inner = drawingWithImage(dataUri(inner));
        // The drawing at depth 1 holds the copies side by side.
        QByteArray holder("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"100\">");
        const QByteArray image = "<image width=\"10\" height=\"10\" xlink:href=\"" + dataUri(inner).toLatin1() + "\"/>";
        holder += image.repeated(copies) + "</svg>";
        const QByteArray svg = drawingWithImage(dataUri(holder));
        QString error;
        stopIfRunaway("the cleaner", [&] {
            try {
                drawing::withoutExternalReferences(svg);
            } catch (const ImgError &e) {
                error = QString::fromUtf8(e.what());
            }
        });
        QVERIFY2(error.contains(QStringLiteral("more than 1000000 elements")), qPrintable(error));
    }

};

QTEST_GUILESS_MAIN(TestDrawingBounds)
#include "tst_drawingbounds.moc"
