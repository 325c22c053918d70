// The EPUB writer: member order and names, the package and navigation documents, the images
// stored byte for byte, failures that leave nothing, and the books checked by epubcheck.
#include "asrunner.h"
#include "imagedocs.h"
#include "testenv.h"

#include "modules/core/log.h"
#include "modules/images/epub.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>
#include <unistd.h>

using namespace imagedocs;

// Each test runs the writer on real picture files and takes the result apart: the archive members,
// the text of the package, navigation and page documents, and the raw bytes. The pictures are made
// once in initTestCase() and shared through the fixtures map, so test data names them by short
// keys that path() resolves. Each book goes to a folder of its own, which lets a test list that
// folder to find leftovers. Slots ending in _data supply the rows for the slot of the same name.
class TestEpub : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Filled only in initTestCase(). A key that is absent here is how a test asks for a missing
    // file.
    QMap<QString, QString> fixtures;   // key -> path
    // Counts the output folders handed out, so that no two calls of freshOut() share one.
    int books = 0;

    // An unknown key gives a path under gone/, a folder that is never created. For example
    // "missing.jpg" resolves to a path ending in gone/missing.jpg, and its extension survives for
    // the code that has to fall back on it.
    QString path(const QString &key) const
    {
        return fixtures.contains(key) ? fixtures.value(key) : tmp.filePath(QStringLiteral("gone/") + key);
    }
    QStringList paths(const QStringList &keys) const
    {
        QStringList out;
        for (const QString &k : keys)
            out << path(k);
        return out;
    }
    // Creates the folder but not the book, because the writer refuses an output that already
    // exists. The first call returns out1/Images.epub, the second out2/Images.epub.
    QString freshOut()
    {
        const QString dir = tmp.filePath(QStringLiteral("out%1").arg(++books));
        QDir().mkpath(dir);
        return dir + QStringLiteral("/Images.epub");
    }
    // An absent member gives an empty string, so a later contains() or captures() on it finds
    // nothing and the check for expected text fails.
    static QString member(const QList<Member> &ms, const QString &name)
    {
        for (const Member &m : ms)
            if (m.name == name)
                return QString::fromUtf8(m.data);
        return {};
    }
    static QStringList names(const QList<Member> &ms)
    {
        QStringList out;
        for (const Member &m : ms)
            out << m.name;
        return out;
    }
    // Returns the first capture group of each match in document order, which lets the callers
    // compare order as well as content. The pattern must therefore contain one group.
    static QStringList captures(const QString &text, const QString &pattern)
    {
        QStringList out;
        auto it = QRegularExpression(pattern).globalMatch(text);
        while (it.hasNext())
            out << it.next().captured(1);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        testenv::startLog(tmp.filePath(QStringLiteral("log")));
        const QString dir = tmp.filePath(QStringLiteral("in"));
        QDir().mkpath(dir + QStringLiteral("/one"));
        QDir().mkpath(dir + QStringLiteral("/two"));
        // This only registers where the file will be. It has to run before the matching
        // makeImage() or magick() call, since path() would otherwise send the new file to gone/.
        auto add = [&](const QString &key, const QString &rel) { fixtures[key] = dir + QLatin1Char('/') + rel; };
        add(QStringLiteral("jpg"), QStringLiteral("photo.jpg"));
        add(QStringLiteral("png"), QStringLiteral("Tom & Jerry #1%?.png"));
        add(QStringLiteral("gif"), QStringLiteral("anim.gif"));
        add(QStringLiteral("one"), QStringLiteral("one/1.jpg"));
        add(QStringLiteral("two"), QStringLiteral("two/1.jpg"));
        // PNG data is written under this name further down, so the extension and the content
        // disagree on purpose.
        add(QStringLiteral("pngAsJpg"), QStringLiteral("really png.JPG"));
        QVERIFY(makeImage(path(QStringLiteral("jpg")), QSize(120, 80), "JPG"));
        QVERIFY(makeImage(path(QStringLiteral("png")), QSize(90, 60), "PNG", QColor(10, 200, 10), true));
        QVERIFY(makeImage(path(QStringLiteral("one")), QSize(64, 64), "JPG", QColor(255, 0, 0)));
        QVERIFY(makeImage(path(QStringLiteral("two")), QSize(64, 64), "JPG", QColor(0, 255, 0)));
        QVERIFY(makeImage(path(QStringLiteral("pngAsJpg")), QSize(30, 20), "PNG"));
        // Two canvases written to one GIF make it a two-frame animation. Storing it byte for byte
        // keeps both frames, which re-encoding a single frame would not.
        QVERIFY(magick({QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("xc:orange"),
                        QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("xc:purple"),
                        path(QStringLiteral("gif"))}));
        // Pictures EPUB 2 readers do not take: a HEIC photo, and WebP with and without transparency.
        add(QStringLiteral("heic"), QStringLiteral("phone.heic"));
        add(QStringLiteral("webp"), QStringLiteral("web.webp"));
        add(QStringLiteral("webpAlpha"), QStringLiteral("clear.webp"));
        // The HEIC and the first WebP are made from the 120x80 JPEG, so convertedPictures()
        // expects that size from both.
        QVERIFY(magick({path(QStringLiteral("jpg")), path(QStringLiteral("heic"))}));
        QVERIFY(magick({path(QStringLiteral("jpg")), path(QStringLiteral("webp"))}));
        const QString clear = dir + QStringLiteral("/clear.png");
        QVERIFY(makeImage(clear, QSize(90, 60), "PNG", QColor(10, 200, 10), true));
        QVERIFY(magick({clear, QStringLiteral("-define"), QStringLiteral("webp:lossless=true"), path(QStringLiteral("webpAlpha"))}));
    }

    // Which members are written, in which order, and what the documents point at.
    void members_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("cover");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QStringList>("manifestIds");
        QTest::addColumn<QStringList>("spine");
        QTest::addColumn<QStringList>("navTargets");

        const QString mt = QStringLiteral("mimetype"), ct = QStringLiteral("META-INF/container.xml");
        const QString opf = QStringLiteral("OEBPS/content.opf"), ncx = QStringLiteral("OEBPS/toc.ncx");
        const QString cx = QStringLiteral("OEBPS/Text/cover.xhtml");
        // Numbers in member names are padded to three digits: page(2) is
        // OEBPS/Text/page_002.xhtml. The manifest ids are not padded, so the same page has the id
        // page_2.
        auto page = [](int n) { return QStringLiteral("OEBPS/Text/page_%1.xhtml").arg(n, 3, 10, QLatin1Char('0')); };
        auto img = [](int n, const char *ext) { return QStringLiteral("OEBPS/Images/image_%1.%2").arg(n, 3, 10, QLatin1Char('0')).arg(QLatin1String(ext)); };

        // The cover picture is also page 1's picture and is stored once. It is written right after
        // the cover page, so page 1 follows without an image of its own, and the manifest lists it
        // as cover-image with no img_1.
        QTest::newRow("cover is the first image")
            << QStringList{"jpg", "png", "gif"} << "jpg"
            << QStringList{mt, ct, cx, img(1, "jpg"), page(1), page(2), img(2, "png"), page(3), img(3, "gif"), opf, ncx}
            << QStringList{"cover-image", "cover-page", "page_1", "img_2", "page_2", "img_3", "page_3", "ncx"}
            << QStringList{"cover-page", "page_1", "page_2", "page_3"}
            << QStringList{"Text/cover.xhtml", "Text/page_001.xhtml"};
        // Without a cover each page is followed directly by its image, and the first image gets
        // the ordinary id img_1.
        QTest::newRow("no cover")
            << QStringList{"jpg", "png", "gif"} << ""
            << QStringList{mt, ct, page(1), img(1, "jpg"), page(2), img(2, "png"), page(3), img(3, "gif"), opf, ncx}
            << QStringList{"img_1", "page_1", "img_2", "page_2", "img_3", "page_3", "ncx"}
            << QStringList{"page_1", "page_2", "page_3"}
            << QStringList{"Text/page_001.xhtml"};
        // Numbers follow the position in the input list, not the count of pictures found: with
        // input 2 missing, the GIF is still page 3 and image_003.gif.
        QTest::newRow("second image missing")
            << QStringList{"jpg", "missing.png", "gif"} << "jpg"
            << QStringList{mt, ct, cx, img(1, "jpg"), page(1), page(3), img(3, "gif"), opf, ncx}
            << QStringList{"cover-image", "cover-page", "page_1", "img_3", "page_3", "ncx"}
            << QStringList{"cover-page", "page_1", "page_3"}
            << QStringList{"Text/cover.xhtml", "Text/page_001.xhtml"};
        // The navigation points at the first page that exists, and the missing cover is left out.
        QTest::newRow("first image missing")
            << QStringList{"missing.jpg", "png"} << "missing.jpg"
            << QStringList{mt, ct, page(2), img(2, "png"), opf, ncx}
            << QStringList{"img_2", "page_2", "ncx"}
            << QStringList{"page_2"}
            << QStringList{"Text/page_002.xhtml"};
        // Two inputs both named 1.jpg stay two pictures.
        QTest::newRow("same file names")
            << QStringList{"one", "two"} << "one"
            << QStringList{mt, ct, cx, img(1, "jpg"), page(1), page(2), img(2, "jpg"), opf, ncx}
            << QStringList{"cover-image", "cover-page", "page_1", "img_2", "page_2", "ncx"}
            << QStringList{"cover-page", "page_1", "page_2"}
            << QStringList{"Text/cover.xhtml", "Text/page_001.xhtml"};
        // A cover that is not an input is stored as an extra member, Images/cover.png, and leaves
        // the numbering alone: the only input remains image_001.jpg with the id img_1.
        QTest::newRow("cover not among the images")
            << QStringList{"jpg"} << "png"
            << QStringList{mt, ct, cx, "OEBPS/Images/cover.png", page(1), img(1, "jpg"), opf, ncx}
            << QStringList{"cover-image", "cover-page", "img_1", "page_1", "ncx"}
            << QStringList{"cover-page", "page_1"}
            << QStringList{"Text/cover.xhtml", "Text/page_001.xhtml"};
        // The member's extension follows the content: PNG data named .JPG is stored as .png.
        QTest::newRow("content decides the type")
            << QStringList{"pngAsJpg"} << ""
            << QStringList{mt, ct, page(1), img(1, "png"), opf, ncx}
            << QStringList{"img_1", "page_1", "ncx"}
            << QStringList{"page_1"}
            << QStringList{"Text/page_001.xhtml"};
    }
    void members()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, cover);
        QFETCH(QStringList, members);
        QFETCH(QStringList, manifestIds);
        QFETCH(QStringList, spine);
        QFETCH(QStringList, navTargets);

        const QString out = freshOut();
        // An empty cover column must become a null string. Passing it through path() would give
        // the gone/ folder itself, which is a named but missing cover and not the absence of one.
        QVERIFY(imageToEpub(paths(inputs), out, cover.isEmpty() ? QString() : path(cover)));
        const QList<Member> ms = zipMembers(out);
        // A mismatch ends the test here, so the code below can rely on the list being non-empty
        // and in the expected order.
        QCOMPARE(names(ms), members);
        QCOMPARE(ms.first().method, ZIP_CM_STORE);
        // Only the mimetype member is stored; the loop starts at 1 because the others have to be
        // deflated.
        for (int i = 1; i < ms.size(); ++i)
            QCOMPARE(ms[i].method, ZIP_CM_DEFLATE);

        const QString opfText = member(ms, QStringLiteral("OEBPS/content.opf"));
        // The space after "<item" keeps itemref elements out of this list. The next check reads
        // those separately, as they give the reading order.
        QCOMPARE(captures(opfText, QStringLiteral("<item id=\"([^\"]+)\"")), manifestIds);
        QCOMPARE(captures(opfText, QStringLiteral("<itemref idref=\"([^\"]+)\"")), spine);
        const QString ncxText = member(ms, QStringLiteral("OEBPS/toc.ncx"));
        QCOMPARE(captures(ncxText, QStringLiteral("<content src=\"([^\"]+)\"")), navTargets);

        // Every manifest href names a member, each member once; the cover meta only with a cover.
        const QStringList hrefs = captures(opfText, QStringLiteral("href=\"([^\"]+)\""));
        // A set drops duplicates, so equal sizes mean no href occurs twice in the package
        // document. A picture that serves as both cover and page 1 must therefore have one entry
        // only.
        QCOMPARE(QSet<QString>(hrefs.begin(), hrefs.end()).size(), hrefs.size());
        // Hrefs are relative to the folder of content.opf: Text/page_001.xhtml has to exist as
        // OEBPS/Text/page_001.xhtml.
        for (const QString &h : hrefs)
            QVERIFY2(names(ms).contains(QStringLiteral("OEBPS/") + h), qPrintable(h));
        QCOMPARE(opfText.contains(QStringLiteral("<meta name=\"cover\" content=\"cover-image\" />")),
                 manifestIds.contains(QStringLiteral("cover-image")));

        // Every image member holds its input's bytes unchanged; every page shows its own image.
        for (int i = 0; i < inputs.size(); ++i) {
            const QString src = path(inputs[i]);
            // A missing input has no page, but i still advances, so the page number of the next
            // input stays tied to its place in the list.
            if (!QFileInfo::exists(src))
                continue;
            const QString pageText = member(ms, QStringLiteral("OEBPS/Text/page_%1.xhtml").arg(i + 1, 3, 10, QLatin1Char('0')));
            // Pages lie in OEBPS/Text, so their image links start with "../". The capture drops
            // that part: "../Images/image_003.gif" gives "Images/image_003.gif", to which OEBPS/
            // is added below.
            const QStringList imgs = captures(pageText, QStringLiteral("<img src=\"\\.\\./([^\"]+)\""));
            // This also covers a page that is absent, since its empty text yields no match, and it
            // protects the first() call in the loop.
            QCOMPARE(imgs.size(), 1);
            // Without this flag a page pointing at a member that does not exist would pass,
            // because the loop would simply compare nothing.
            bool found = false;
            for (const Member &m : ms)
                if (m.name == QStringLiteral("OEBPS/") + imgs.first()) {
                    QCOMPARE(m.data, readAll(src));
                    found = true;
                }
            QVERIFY(found);
            QVERIFY(pageText.contains(QStringLiteral(" - Page %1</title>").arg(i + 1)));
            QVERIFY(pageText.contains(QStringLiteral("alt=\"Image %1\"").arg(i + 1)));
        }
    }

    // The first member is the 20 bytes "application/epub+zip", stored, with no extra field,
    // at the very start of the file, as reading systems look for it there.
    void mimetypeHeader()
    {
        const QString out = freshOut();
        QVERIFY(imageToEpub(paths({"jpg"}), out, path(QStringLiteral("jpg"))));
        // 58 bytes are the fixed 30-byte ZIP local file header, the 8-byte name and the 20 bytes
        // of content.
        const QByteArray head = readAll(out).left(58);
        QCOMPARE(head.left(4), QByteArray("PK\x03\x04", 4));
        // ZIP fields are little-endian, and the shift binds tighter than the OR, so this is low
        // byte plus high byte times 256. The casts stop a negative char from being sign-extended.
        QCOMPARE(quint8(head[8]) | quint8(head[9]) << 8, 0);     // method: stored
        QCOMPARE(quint8(head[26]) | quint8(head[27]) << 8, 8);   // name length
        QCOMPARE(quint8(head[28]) | quint8(head[29]) << 8, 0);   // extra field length
        QCOMPARE(head.mid(30, 8), QByteArray("mimetype"));
        // The content starts at 38 (30 + 8) only because the extra field was just checked to be
        // empty.
        QCOMPARE(head.mid(38, 20), QByteArray("application/epub+zip"));
    }

    // Inserted values are escaped; the title reaches every page and the navigation.
    void escaping()
    {
        const QString out = freshOut();
        // Holds an ampersand beside the other special characters, so escaping in the wrong order
        // shows up: replacing "&" last would turn "&lt;" into "&amp;lt;".
        const QString title = QStringLiteral("Tom & Jerry <\"1\">");
        QVERIFY(imageToEpub(paths({"png"}), out, QString(), title, QStringLiteral("A & B")));
        const QList<Member> ms = zipMembers(out);
        const QString esc = QStringLiteral("Tom &amp; Jerry &lt;&quot;1&quot;&gt;");
        QVERIFY(member(ms, QStringLiteral("OEBPS/content.opf")).contains(QStringLiteral("<dc:title>") + esc + QStringLiteral("</dc:title>")));
        // The match starts at ">" so that attributes on the creator element do not matter.
        QVERIFY(member(ms, QStringLiteral("OEBPS/content.opf")).contains(QStringLiteral(">A &amp; B</dc:creator>")));
        QVERIFY(member(ms, QStringLiteral("OEBPS/toc.ncx")).contains(QStringLiteral("<docTitle><text>") + esc + QStringLiteral("</text></docTitle>")));
        QVERIFY(member(ms, QStringLiteral("OEBPS/Text/page_001.xhtml")).contains(QStringLiteral("<title>") + esc + QStringLiteral(" - Page 1</title>")));
        // Book ids differ between two books of the same images.
        const QString again = freshOut();
        QVERIFY(imageToEpub(paths({"png"}), again));
        // Accepts only a random (version 4) UUID: the third group starts with 4 and the fourth
        // with 8, 9, a or b.
        const QRegularExpression uid(QStringLiteral("urn:uuid:([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})<"));
        const auto a = uid.match(member(ms, QStringLiteral("OEBPS/content.opf")));
        const auto b = uid.match(member(zipMembers(again), QStringLiteral("OEBPS/content.opf")));
        // Both matches are required first, as a failed match captures an empty string and the
        // comparison below would then say nothing about the ids.
        QVERIFY(a.hasMatch() && b.hasMatch());
        QVERIFY(a.captured(1) != b.captured(1));
    }

    void helpers_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("href");
        QTest::newRow("plain") << "Images/image_001.jpg" << "Images/image_001.jpg";
        // A raw "#" would start a fragment and a raw "?" a query, cutting the path short. The "%"
        // must become %25 so that it is not read as the start of an escape. The slash stays, since
        // it separates folders.
        QTest::newRow("reserved") << "Images/a #1%?.png" << "Images/a%20%231%25%3F.png";
        // Non-ASCII characters are encoded as their UTF-8 bytes, so the single character U+00E9
        // becomes %C3%A9.
        QTest::newRow("non-ASCII") << QStringLiteral("Images/\u00e9t\u00e9.jpg") << "Images/%C3%A9t%C3%A9.jpg";
    }
    void helpers()
    {
        QFETCH(QString, in);
        QFETCH(QString, href);
        QCOMPARE(epub::hrefEncode(in), href);
    }

    // The first four rows are existing files, judged by content. The last two resolve to missing
    // files, where only the extension is left to go by.
    void mediaTypes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("type");
        QTest::newRow("jpeg") << "jpg" << "image/jpeg";
        QTest::newRow("png") << "png" << "image/png";
        QTest::newRow("gif") << "gif" << "image/gif";
        QTest::newRow("png named .JPG") << "pngAsJpg" << "image/png";
        // With neither content nor a known extension the answer falls back to JPEG.
        QTest::newRow("unknown, missing") << "nothing.xyz" << "image/jpeg";
        // The upper-case extension shows that the fallback ignores case.
        QTest::newRow("missing .webp") << "nothing.WEBP" << "image/webp";
    }
    void mediaTypes()
    {
        QFETCH(QString, key);
        QFETCH(QString, type);
        QCOMPARE(epub::mediaType(path(key)), type);
    }

    // Failures log one line, return false and leave no file behind.
    void failures_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("folder missing") << "folder";
        QTest::newRow("output exists") << "exists";
        QTest::newRow("no image at all") << "empty";
        QTest::newRow("input unreadable") << "unreadable";
    }
    void failures()
    {
        QFETCH(QString, why);
        // The unreadable input is read by an unprivileged user (root reads every file), so its
        // folder and the inputs beside it are that user's.
        QTemporaryDir own;
        const QString out = why == QLatin1String("unreadable") ? own.filePath(QStringLiteral("Images.epub")) : freshOut();
        const QString dir = QFileInfo(out).absolutePath();
        QString target = out;
        QStringList inputs = paths({"jpg", "png"});
        // Only the target moves. The leftover check further down still lists dir, the existing
        // parent folder.
        if (why == QLatin1String("folder"))
            target = dir + QStringLiteral("/nowhere/Images.epub");
        if (why == QLatin1String("exists")) {
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Known content, so the check at the end can tell an untouched file from one that was
            // replaced or truncated.
            f.write("keep me");
        }
        if (why == QLatin1String("empty"))
            inputs = paths({"gone1.jpg"});
        QString locked;
        if (why == QLatin1String("unreadable")) {
            QVERIFY(own.isValid());
            inputs.clear();
            for (const QString key : {QStringLiteral("jpg"), QStringLiteral("png")}) {
                // The copies keep their file names, which the leftover check uses to tell inputs
                // from files the writer left.
                inputs << dir + QLatin1Char('/') + QFileInfo(path(key)).fileName();
                QVERIFY(QFile::copy(path(key), inputs.last()));
            }
            locked = dir + QStringLiteral("/locked.jpg");
            // A copy of a valid JPEG, so the missing read permission is the only thing that can
            // make it fail.
            QVERIFY(QFile::copy(path(QStringLiteral("jpg")), locked));
            asrunner::chownTree(dir);
            // An empty permission set is mode 000, which denies reading even to the file's owner.
            QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
            // The locked file goes last, after two readable pictures, so the failure concerns a
            // later input and not the first one.
            inputs << locked;
        }
        testenv::LogTail log;
        // Starts as true so that a run which never reports a result fails the check below instead
        // of passing as an expected failure.
        bool made = true;
        if (why == QLatin1String("unreadable")) {
            QString reason;
            // The arguments are the output, the cover and then the inputs, so the first picture
            // appears twice: epub, Images.epub, photo.jpg, photo.jpg and so on. This matches the
            // direct call in the other branch. If the run as another user is not possible, the row
            // is skipped with the reason given.
            if (!asrunner::runOperationAsRunner(QStringList{QStringLiteral("epub"), target, inputs.first()} + inputs, &made,
                                                &reason))
                QSKIP(qPrintable(reason));
        } else {
            made = imageToEpub(inputs, target, inputs.first());
        }
        QVERIFY(!made);
        const QStringList errors = testenv::LogTail::errors(log.lines());
        // The exact count comes first, since the checks below call first() on this list.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Convert images to epub: ")), qPrintable(errors.first()));
        if (why == QLatin1String("unreadable"))
            QVERIFY2(errors.first().contains(QStringLiteral("locked.jpg: Permission denied")), qPrintable(errors.first()));
        // Hidden files are included so that a temporary file with a leading dot counts as a
        // leftover too.
        QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        // Matters only for the unreadable row, whose inputs lie beside the output. In the other
        // rows the inputs are elsewhere and nothing is removed.
        for (const QString &in : std::as_const(inputs))
            left.removeAll(QFileInfo(in).fileName());
        if (why == QLatin1String("exists")) {
            QCOMPARE(left, QStringList{QStringLiteral("Images.epub")});
            QCOMPARE(readAll(out), QByteArray("keep me"));
        } else {
            QCOMPARE(left, QStringList());
        }
    }

    // HEIC and WebP pictures go in as JPEG, or PNG when they have transparency; JPEG, PNG and GIF
    // byte for byte. The book passes epubcheck and nothing else is left beside it.
    void convertedPictures()
    {
        const QString out = freshOut();
        // The HEIC is both cover and first input, so its converted form must also be stored once,
        // as image_001.jpg.
        QVERIFY(imageToEpub(paths({"heic", "webpAlpha", "webp", "jpg", "png", "gif"}), out, path(QStringLiteral("heic"))));
        const QList<Member> ms = zipMembers(out);
        auto img = [](int n, const char *ext) { return QStringLiteral("OEBPS/Images/image_%1.%2").arg(n, 3, 10, QLatin1Char('0')).arg(QLatin1String(ext)); };
        QStringList images;
        for (const Member &m : ms)
            if (m.name.startsWith(QLatin1String("OEBPS/Images/")))
                images << m.name;
        // The extensions follow the converted type, not the source: the opaque WebP becomes .jpg
        // and the transparent one .png, while numbering keeps the input order.
        QCOMPARE(images, (QStringList{img(1, "jpg"), img(2, "png"), img(3, "jpg"), img(4, "jpg"), img(5, "png"), img(6, "gif")}));
        auto bytes = [&](const QString &name) {
            for (const Member &m : ms)
                if (m.name == name)
                    return m.data;
            return QByteArray();
        };
        // The converted pictures are what they say, at their size.
        for (const auto &[name, format, size] : QList<std::tuple<QString, QByteArray, QSize>>{
                 {img(1, "jpg"), "jpeg", QSize(120, 80)}, {img(2, "png"), "png", QSize(90, 60)}, {img(3, "jpg"), "jpeg", QSize(120, 80)}}) {
            // The buffer only points at this array, so it needs a named variable that outlives the
            // reader.
            QByteArray data = bytes(name);
            QBuffer buf(&data);
            QImageReader r(&buf);
            // The reader sees bytes without a file name, so the format comes from the data. An
            // absent member would give empty data and fail here.
            QCOMPARE(r.format(), format);
            QCOMPARE(r.size(), size);
        }
        // Being a PNG is not enough; the alpha channel has to survive the conversion.
        QVERIFY(QImage::fromData(bytes(img(2, "png")), "PNG").hasAlphaChannel());
        // The others byte for byte.
        QCOMPARE(bytes(img(4, "jpg")), readAll(path(QStringLiteral("jpg"))));
        QCOMPARE(bytes(img(5, "png")), readAll(path(QStringLiteral("png"))));
        QCOMPARE(bytes(img(6, "gif")), readAll(path(QStringLiteral("gif"))));
        const QString opf = member(ms, QStringLiteral("OEBPS/content.opf"));
        // The manifest must declare the type of the stored picture, not that of the input.
        QVERIFY(!opf.contains(QStringLiteral("image/heic")) && !opf.contains(QStringLiteral("image/webp")));
        const Run r = imagedocs::epubcheck(out);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        // The output is searched as well because epubcheck by default exits with 0 when it has
        // only warnings.
        QVERIFY2(!r.output.contains(QStringLiteral("ERROR")) && !r.output.contains(QStringLiteral("WARNING")), qPrintable(r.output));
        // Folders and hidden entries are listed too, so a working folder left by the conversion
        // would show up beside the book.
        QCOMPARE(QDir(QFileInfo(out).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Images.epub")});
    }

    // Books from JPEG, PNG (with transparency and an awkward name) and GIF inputs pass epubcheck.
    void validBooks_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("cover");
        // Includes the two different pictures that are both named 1.jpg, which would clash if
        // members were named after their inputs.
        QTest::newRow("page's call") << QStringList{"jpg", "png", "gif", "one", "two"} << "jpg";
        // Here page 1 does not exist, so the book must still be valid when its reading order and
        // navigation begin at page 2.
        QTest::newRow("first missing, no cover") << QStringList{"missing.jpg", "gif", "png"} << "";
    }
    void validBooks()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, cover);
        const QString out = freshOut();
        // The title mixes a non-ASCII letter, an ampersand and quotes, so wrong encoding or
        // escaping would make the documents invalid.
        QVERIFY(imageToEpub(paths(inputs), out, cover.isEmpty() ? QString() : path(cover),
                            QStringLiteral("Caf\u00e9 & \"Friends\"")));
        const Run r = imagedocs::epubcheck(out);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QVERIFY2(!r.output.contains(QStringLiteral("ERROR")) && !r.output.contains(QStringLiteral("WARNING")),
                 qPrintable(r.output));
    }
};

// Runs with a core application only, so no display is needed; QImage and QImageReader work without
// a GUI application.
QTEST_GUILESS_MAIN(TestEpub)
#include "tst_epub.moc"
