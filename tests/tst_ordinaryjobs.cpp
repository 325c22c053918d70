// The ordinary job of every page family, as the super-user and as an unprivileged user, on
// small fixtures: each helper program runs in a world of its own, and whatever an ordinary
// user's run needs has to be in it. Each output is checked by an independent reader.

#include "pdffixtures.h"   // first: libqpdf's QPDF before functions.h

#include "asrunner.h"
#include "bookfixtures.h"
#include "imagefixtures.h"
#include "mediafixtures.h"
#include "ordinaryjobs.h"
#include "testenv.h"
#include "videofixtures.h"
#include "webpagefixtures.h"

#include "modules/books/books.h"
#include "modules/helpers/runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <future>

using testenv::LogTail;

namespace {

// Each name gives two rows in job_data() and is matched again by text in job(). The two "video
// cover" names are matched by prefix and told apart by their ending. "book to pdf" and "book to
// epub" have no test of their own and reach the final else, so a new name without its own branch
// would run there as a conversion to EPUB.
const char *const JOBS[] = {
    "images to gif", "book cover", "song cover", "video cover mp4", "video cover mkv", "pdf merge",
    "pdf split", "pdf to images", "audio split", "audio merge", "video convert", "picture tags",
    "song tags", "book metadata", "book to pdf", "book to epub",
};

// The pictures the animation page takes, one frame each.
const QStringList FRAME_FORMATS{"jpg", "png", "gif", "webp", "bmp", "tiff", "heic", "ico", "svg"};

// The cover fixture is drawn in this colour, and the "book cover" check looks for it at the centre
// of the picture it reads back.
const QColor COVER_COLOUR(200, 40, 40);

// Hidden files count, so a temporary left beside the result makes the number of files wrong. The
// sorting by name matters to the split check, which joins the pages of the files in this order.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The one folder a job made in `out`, or "" when it made another number of entries.
QString onlyFolderIn(const QString &out)
{
    // Hidden entries count here too, so a folder with a leftover beside it gives "". A single
    // entry that is a plain file also gives "".
    const QStringList all = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return all.size() == 1 && QFileInfo(out + '/' + all.first()).isDir() ? out + '/' + all.first() : QString();
}

// Lengths in seconds rarely come out exact after encoding, so a difference below half a second
// passes: 4.3 is near 4, 4.5 is not.
bool near(double a, double b) { return qAbs(a - b) < 0.5; }

} // namespace

// The fixtures are made once in initTestCase() and shared by all rows, so a row must not change
// them: jobs that edit in place work on a copy in the row's own folder. job() picks the arguments
// and the check for one job, runs the job as one of the two users, and calls the check only when
// the job reports success.
class TestOrdinaryJobs : public QObject
{
    Q_OBJECT

    // Under /tmp and open to all: the unprivileged user reads the fixtures and writes the rows.
    QTemporaryDir work{QStringLiteral("/tmp/ordinaryjobs-XXXXXX")};
    // As a member it stays in force for all rows. Being declared after work, it is destroyed
    // before the folder that holds the home it points to.
    testenv::EnvScope env;
    int rows = 0;

    // An empty name gives the fixture folder itself, which is how initTestCase() creates it and
    // passes it to makeCover().
    QString fx(const QString &name) const { return work.filePath(QStringLiteral("fx/") + name); }
    QString cover;

private slots:
    // A failed check here makes Qt Test skip all rows, so job() can rely on every fixture being in
    // place.
    void initTestCase()
    {
        // QTemporaryDir makes its folder accessible to the owner alone, so without openToAll() the
        // unprivileged user could not reach anything below it.
        QVERIFY(work.isValid() && asrunner::openToAll(work.path()));
        // A home the unprivileged user owns, as an ordinary user does.
        const QString home = work.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        asrunner::chownTree(home);
        // This comes before the first helper program is started, so the fixture makers run with
        // the same home as the rows.
        testenv::useFakeHome(env, home);
        testenv::startLog(work.filePath(QStringLiteral("log")));
        // The rows are about helpers that run confined, so the run ends here when they are not.
        QVERIFY(programsConfined());
        // The folder must exist before the thread below starts, as that thread writes book.epub
        // into it at once.
        QVERIFY(QDir().mkpath(fx(QString())));

        // The converter takes longest: it works while the rest is made.
        auto book = std::async(std::launch::async, [this] {
            // The thread shares only the path of work, which nobody changes meanwhile. If a
            // QVERIFY below returns early, the destructor of the future from std::async still
            // waits for the thread, so it cannot outlive the object it uses.
            return booktest::makeBook(fx(QStringLiteral("book.epub")),
                                      {QStringLiteral("Ordinary Rivers"), QStringLiteral("Ann Smith"), {}, {}, {}, true, false});
        });

        // The frames are 32 by 32, a size the "picture tags" check relies on to see that the
        // picture is intact.
        const QImage picture = imgtest::picture(32, 32);
        for (const char *format : {"jpg", "png", "bmp", "ico"})
            QVERIFY(!imgtest::save(picture, fx(QStringLiteral("frame.") + format), format).isEmpty());
        // These formats are converted from frame.png, so the loop above must have run first. The
        // "gif:" style prefix tells ImageMagick the output format outright.
        for (const char *format : {"gif", "webp", "tiff", "heic"})
            QVERIFY(imgtest::magick({fx(QStringLiteral("frame.png")),
                                     QString::fromLatin1(format) + ':' + fx(QStringLiteral("frame.") + format)}));
        QVERIFY(booktest::writeText(fx(QStringLiteral("frame.svg")),
                                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\">"
                                    "<rect width=\"32\" height=\"32\" fill=\"#1e5ac8\"/><circle cx=\"12\" cy=\"12\" r=\"8\" "
                                    "fill=\"#f0c828\"/></svg>"));
        // The path is kept for the book, song and video cover jobs, which all embed this one
        // picture.
        cover = booktest::makeCover(fx(QString()), COVER_COLOUR);
        QVERIFY(!cover.isEmpty());

        // The checks depend on these lengths: four seconds here and two in song2.mp3 make the six
        // of "audio merge", and the split expects two pieces of two seconds. The title is there
        // for "song tags" to replace.
        QVERIFY(mediafx::makeSine(fx(QStringLiteral("song.mp3")), {4, 440, {{"title", "Old Song"}}, {}, {}, {}}));
        QVERIFY(mediafx::makeSine(fx(QStringLiteral("song2.mp3")), {2, 660, {}, {}, {}, {}}));
        QVERIFY(videofx::makeClip(fx(QStringLiteral("clip.mp4"))));
        QVERIFY(videofx::makeClip(fx(QStringLiteral("clip.mkv"))));
        // The page counts and letters return in the checks: A with two pages and B with three make
        // five labels after a merge.
        QVERIFY(pdftest::makePdf(fx(QStringLiteral("a.pdf")), 2, QStringLiteral("A")));
        QVERIFY(pdftest::makePdf(fx(QStringLiteral("b.pdf")), 3, QStringLiteral("B")));
        // get() waits for the thread and hands over its error text, which is empty on success. No
        // row can start before the book is complete.
        QCOMPARE(book.get(), QString());
    }

    // One row per job and user. A failure names what the helper programs said in the log.
    void job_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<bool>("asRunner");
        // The two rows of a job stand next to each other, so a job that fails only in the second
        // points at something the unprivileged user lacks. The 16 names give 32 rows.
        for (const char *job : JOBS) {
            QTest::addRow("%s", job) << QString::fromLatin1(job) << false;
            QTest::addRow("%s, unprivileged", job) << QString::fromLatin1(job) << true;
        }
    }
    // The function first only collects: call becomes the operation name followed by its arguments,
    // and check a function that returns "" or a description of the fault. Both users then get the
    // same call and the same check, so the rows of a pair differ in nothing but how the job is
    // run.
    void job()
    {
        QFETCH(QString, job);
        QFETCH(bool, asRunner);
        // The counter goes up before use, so the first row works in rows/1. No row ever sees the
        // output of another, which the checks that count files in out need.
        const QString row = work.filePath(QStringLiteral("rows/%1").arg(++rows));
        const QString out = row + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(out));
        // A job that edits in place gets a copy of its own.
        auto own = [&](const QString &name) {
            // The copy lies beside out, not in it, so it does not count as output. It has to be
            // made before chownTree() below, or the unprivileged user would not own the file it
            // must edit. A failed copy gives an empty path.
            const QString copy = row + '/' + name;
            return QFile::copy(fx(name), copy) ? copy : QString();
        };

        QStringList call;
        // The checks capture by value because they are called after the branch that made them has
        // ended, when its local variables are gone.
        std::function<QString()> check;
        if (job == "images to gif") {
            const QString gif = out + QStringLiteral("/animation.gif");
            call << "gif" << gif;
            // The frames go in as FRAME_FORMATS lists them, and the check below names a bad frame
            // by the same order.
            for (const QString &format : FRAME_FORMATS)
                call << fx(QStringLiteral("frame.") + format);
            check = [gif] {
                QImageReader reader(gif);
                if (reader.format() != "gif" || reader.imageCount() != FRAME_FORMATS.size())
                    return QStringLiteral("not a GIF of %1 frames: %2, %3").arg(FRAME_FORMATS.size()).arg(QString(reader.format())).arg(reader.imageCount());
                for (const QString &format : FRAME_FORMATS) {
                    const QImage frame = reader.read();
                    // Each read() moves on to the next frame. One that cannot be decoded comes
                    // back as a null image of size 0 by 0, so this one test catches both a wrong
                    // size and a failed read.
                    if (frame.size() != QSize(48, 48))
                        return QStringLiteral("the %1 frame reads as %2").arg(format, reader.errorString());
                }
                return QString();
            };
        } else if (job == "book cover") {
            const QString book = own(QStringLiteral("book.epub"));
            call << "book-meta" << book << "cover" << cover;
            check = [book, row] {
                // The cover is taken out of the edited copy into a file of the row's own. It has
                // no extension, so QImage goes by the content.
                const QString got = row + QStringLiteral("/got-cover");
                getBookMeta(book, got);
                const QImage picture(got);
                if (picture.isNull())
                    return QStringLiteral("the book has no cover that reads");
                const QColor c = picture.pixelColor(picture.width() / 2, picture.height() / 2);
                return videofx::near(c, COVER_COLOUR) ? QString() : QStringLiteral("the cover is %1").arg(c.name());
            };
        } else if (job == "song cover") {
            const QString song = own(QStringLiteral("song.mp3"));
            call << "audio-tags" << song << "cover" << cover;
            check = [song] {
                const auto p = mediafx::probe(song);
                // A cover in a song shows up as a video stream, so exactly one attached picture
                // with the PNG codec is expected.
                if (mediafx::attachedPictures(p) != 1 || !mediafx::codecs(p, "video").contains(QStringLiteral("png")))
                    return QStringLiteral("no PNG cover: ") + QString::fromStdString(p.dump());
                // Adding a picture must leave the sound alone: still four seconds, and still
                // decoding without errors.
                return near(mediafx::duration(p), 4) ? mediafx::decodeErrors(song) : QStringLiteral("the sound changed length");
            };
        } else if (job.startsWith("video cover")) {
            const bool mkv = job.endsWith("mkv");
            const QString clip = own(mkv ? QStringLiteral("clip.mkv") : QStringLiteral("clip.mp4"));
            call << "video-tags" << clip << "cover" << cover;
            check = [clip, mkv] {
                const auto p = mediafx::probe(clip);
                // The contains() tests must come first, because operator[] on a constant JSON
                // object must not be given a missing key. When "streams" is absent the empty
                // default array leaves found false, and the row fails with the whole probe in its
                // message.
                bool found = false;
                // An MKV carries the picture as an attachment, an MP4 as an attached picture.
                for (const auto &s : p.value("streams", nlohmann::ordered_json::array()))
                    found = found
                        || (mkv ? s.contains("tags") && s["tags"].value("mimetype", std::string()) == "image/png"
                                : s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1
                                      && s.value("codec_name", std::string()) == "png");
                if (!found)
                    return QStringLiteral("no cover: ") + QString::fromStdString(p.dump());
                return near(videofx::duration(clip), 2) ? QString() : QStringLiteral("the clip changed length");
            };
        } else if (job == "pdf merge") {
            call << "pdf-merge" << out << fx(QStringLiteral("a.pdf")) << fx(QStringLiteral("b.pdf"));
            check = [out] {
                const QStringList files = filesIn(out);
                if (files.size() != 1 || !pdftest::qpdfCheck(out + '/' + files.first()))
                    return QStringLiteral("not one sound document: ") + files.join(' ');
                // The labels show both completeness and order: A's two pages, then B's three, as
                // the files were given. A lost, doubled or swapped page changes the list.
                const QStringList pages = pdftest::pageLabels(out + '/' + files.first());
                return pages == pdftest::labels("A", 1, 2) + pdftest::labels("B", 1, 3) ? QString() : pages.join(", ");
            };
        } else if (job == "pdf split") {
            call << "pdf-split" << fx(QStringLiteral("b.pdf")) << out << "3";
            check = [out] {
                const QString folder = onlyFolderIn(out);
                const QStringList files = filesIn(folder);
                // The test for an empty folder name is needed beside the count: QDir takes an
                // empty path as the working directory, so files would then list that instead of
                // the job's output.
                if (folder.isEmpty() || files.size() != 3)
                    return QStringLiteral("not three documents: ") + files.join(' ');
                QStringList pages;
                for (const QString &f : files) {
                    if (!pdftest::qpdfCheck(folder + '/' + f))
                        return f + QStringLiteral(" fails qpdf's check");
                    // The labels are joined over the files in name order, so the pieces must also
                    // be named such that they sort in page order.
                    pages += pdftest::pageLabels(folder + '/' + f);
                }
                return pages == pdftest::labels("B", 1, 3) ? QString() : pages.join(", ");
            };
        } else if (job == "pdf to images") {
            call << "pdf-images" << fx(QStringLiteral("b.pdf")) << out << "3";
            check = [out] {
                const QString folder = onlyFolderIn(out);
                const QStringList files = filesIn(folder);
                if (folder.isEmpty() || files.size() != 3)
                    return QStringLiteral("not three images: ") + files.join(' ');
                // The number of files alone would not show an image that is cut short or empty, so
                // each one is decoded.
                for (const QString &f : files)
                    if (QImage(folder + '/' + f).isNull())
                        return f + QStringLiteral(" does not read");
                return QString();
            };
        } else if (job == "audio split") {
            call << "audio-split" << fx(QStringLiteral("song.mp3")) << out << "2";
            check = [out] {
                const QString folder = onlyFolderIn(out);
                const QStringList files = filesIn(folder);
                if (folder.isEmpty() || files.size() != 2)
                    return QStringLiteral("not two pieces: ") + files.join(' ');
                // The four-second song in two pieces gives two seconds each. A piece that still
                // held the whole song would be two seconds off and fail.
                for (const QString &f : files)
                    if (!near(mediafx::duration(mediafx::probe(folder + '/' + f)), 2))
                        return f + QStringLiteral(" is not two seconds long");
                return QString();
            };
        } else if (job == "audio merge") {
            const QString merged = out + QStringLiteral("/merged.mp3");
            call << "audio-merge" << merged << fx(QStringLiteral("song.mp3")) << fx(QStringLiteral("song2.mp3"));
            check = [merged] {
                // Four and two seconds make six. A merge that dropped either song would last two
                // or four seconds, well outside the half second allowed.
                return near(mediafx::duration(mediafx::probe(merged)), 6) ? mediafx::decodeErrors(merged)
                                                                          : QStringLiteral("not six seconds long");
            };
        } else if (job == "video convert") {
            const QString avi = out + QStringLiteral("/clip.avi");
            call << "video-convert" << fx(QStringLiteral("clip.mp4")) << avi;
            check = [avi] {
                // The container is read from the file itself, so an MP4 merely named .avi would
                // not pass.
                if (videofx::formatValue(mediafx::probe(avi), "format_name") != QLatin1String("avi"))
                    return QStringLiteral("not an AVI file");
                return near(videofx::duration(avi), 2) ? mediafx::decodeErrors(avi) : QStringLiteral("not two seconds long");
            };
        } else if (job == "picture tags") {
            const QString jpg = own(QStringLiteral("frame.jpg"));
            call << "image-tags" << jpg << "Artist" << "Ann Lee";
            check = [jpg] {
                // Writing a tag rewrites the file, so the picture is decoded again and its size
                // compared before the tag is looked at.
                if (QImage(jpg).size() != QSize(32, 32))
                    return QStringLiteral("the picture does not read");
                const QString artist = imgtest::exifTag(jpg, QStringLiteral("Artist"));
                return artist == QLatin1String("Ann Lee") ? QString() : QStringLiteral("the artist is ") + artist;
            };
        } else if (job == "song tags") {
            const QString song = own(QStringLiteral("song.mp3"));
            // The fixture has a title but was given no artist, so this row covers both replacing a
            // tag and adding one.
            call << "audio-tags" << song << "title" << "New Song" << "artist" << "Ann Lee";
            check = [song] {
                const auto p = mediafx::probe(song);
                if (mediafx::tag(p, "title") != QLatin1String("New Song") || mediafx::tag(p, "artist") != QLatin1String("Ann Lee"))
                    return QStringLiteral("tags not written: ") + QString::fromStdString(p.dump());
                return mediafx::decodeErrors(song);
            };
        } else if (job == "book metadata") {
            const QString book = own(QStringLiteral("book.epub"));
            call << "book-meta" << book << "title" << "Tides" << "author" << "Cy Doe";
            check = [book] {
                const QMap<QString, QString> meta = booktest::readMeta(book);
                // The author is compared by its beginning only, which allows for further text
                // after the name in what the reader reports.
                return meta.value("Title") == QLatin1String("Tides") && meta.value("Author(s)").startsWith(QLatin1String("Cy Doe"))
                    ? QString()
                    : QStringLiteral("read back: ") + meta.value("Title") + " / " + meta.value("Author(s)");
            };
        } else {
            // Only the two conversions are left here, and the last letters of the job name choose
            // the extension: "book to pdf" gives .pdf, anything else .epub.
            const QString ext = job.endsWith("pdf") ? QStringLiteral(".pdf") : QStringLiteral(".epub");
            call << "book-convert" << fx(QStringLiteral("book.epub")) << out << ext;
            check = [out, ext, row] {
                const QStringList files = filesIn(out);
                if (files.size() != 1 || !files.first().endsWith(ext))
                    return QStringLiteral("not one book: ") + files.join(' ');
                const QString made = out + '/' + files.first();
                if (ext == QLatin1String(".pdf") && !pdftest::qpdfCheck(made))
                    return QStringLiteral("the document fails qpdf's check");
                // The book is unpacked beside out, after its files have been counted. An error in
                // reading back is reported before the text is searched, as the text would mean
                // nothing then.
                const webpagefx::Contents c = webpagefx::readBack(made, row + QStringLiteral("/unpacked"));
                if (!c.error.isEmpty())
                    return c.error;
                return c.text.contains(QLatin1String("The river ran on.")) ? QString() : QStringLiteral("the text is not there");
            };
        }

        // This must follow the making of out and of any copy, since it passes on only what exists
        // by now. The files that the checks create later belong to the test process.
        asrunner::chownTree(row);
        // The log is picked up just before the job starts, so that a failure can quote what this
        // job wrote.
        LogTail log;
        bool done = false;
        // Not being able to run the job and the job answering false are kept apart: the first
        // fails here with its reason, the second goes on to the log below.
        if (asRunner) {
            QString why;
            QVERIFY2(asrunner::runOperationAsRunner(QStringList{QStringLiteral("job")} + call, &done, &why), qPrintable(why));
        } else {
            // The operation name and its arguments are passed separately here, so mid(1) drops the
            // name. An empty optional is no answer at all and differs from an answer of false.
            const std::optional<bool> answer = ordinaryjobs::run(call.first(), call.mid(1));
            QVERIFY(answer.has_value());
            done = *answer;
        }
        // On failure, the log from its first error on: the helper's own last lines follow it.
        if (!done) {
            // With the lines "start", "ERROR - no such file" and "details", first stops at 1 and
            // the message holds the last two. The bound is tested before the line is read, so a
            // log without an error ends the loop too.
            const QStringList lines = log.lines();
            qsizetype first = 0;
            while (first < lines.size() && !lines[first].startsWith(QLatin1String("ERROR - ")))
                ++first;
            QFAIL(qPrintable(lines.mid(first).join('\n')));
        }
        // The check runs in the test process for both users, so it can read the result whoever
        // owns it.
        const QString fault = check();
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

QTEST_MAIN(TestOrdinaryJobs)
#include "tst_ordinaryjobs.moc"
