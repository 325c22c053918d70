#pragma once
// Small books for the e-book tests, made by the real converter from a few lines of text or
// HTML, and the real metadata program to read results back. The converter takes seconds to
// start: make each fixture once per test program.

#include "modules/helpers/runner.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>

#include <future>
#include <vector>

namespace booktest {

struct BookSpec {
    QString title;
    QString authors;
    QString publisher;
    QString isbn;
    QString comments;     // may hold several lines
    bool cover = true;
    bool html = false;    // source written as HTML instead of plain text
};

inline bool writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// A tiny cover picture drawn with Qt's painter.
inline QString makeCover(const QString &dir, const QColor &colour = QColor(40, 90, 160))
{
    const QString path = QDir(dir).filePath(QStringLiteral("cover-%1.png").arg(colour.name().mid(1)));
    QImage img(120, 160, QImage::Format_RGB32);
    img.fill(colour);
    QPainter p(&img);
    p.setPen(Qt::white);
    p.drawRect(10, 10, 100, 140);
    p.end();
    return img.save(path) ? path : QString();
}

// Converts a short source with the given metadata into `outPath` (its extension picks the
// format). Empty on success, else the converter's last lines.
inline QString makeBook(const QString &outPath, const BookSpec &book)
{
    const QString dir = QFileInfo(outPath).absolutePath();
    const QString stem = QFileInfo(outPath).completeBaseName();
    const QString src = QDir(dir).filePath(stem + (book.html ? QStringLiteral("-src.html") : QStringLiteral("-src.txt")));
    const QByteArray body = book.html
        ? QByteArray("<html><head><title>t</title></head><body><h1>Chapter one</h1>"
                     "<p>The river ran on.</p><h1>Chapter two</h1><p>And on.</p></body></html>")
        : QByteArray("Chapter one\n\nThe river ran on.\n\nChapter two\n\nAnd on.\n");
    if (!writeText(src, body))
        return QStringLiteral("cannot write ") + src;
    QStringList args{src, outPath};
    if (!book.title.isNull())
        args << QStringLiteral("--title=") + book.title;
    if (!book.authors.isEmpty())
        args << QStringLiteral("--authors=") + book.authors;
    if (!book.publisher.isEmpty())
        args << QStringLiteral("--publisher=") + book.publisher;
    if (!book.isbn.isEmpty())
        args << QStringLiteral("--isbn=") + book.isbn;
    if (!book.comments.isEmpty())
        args << QStringLiteral("--comments=") + book.comments;
    if (book.cover) {
        const QString cover = makeCover(dir);
        if (cover.isEmpty())
            return QStringLiteral("cannot draw the cover");
        args << QStringLiteral("--cover=") + cover;
    } else if (outPath.endsWith(QLatin1String(".epub"))) {
        args << QStringLiteral("--no-default-epub-cover");
    }
    RunOptions opts;
    opts.logCommand = false;
    opts.writeFolders << dir;   // the test's own folder
    const RunResult r = runProgram(QStringLiteral("/usr/bin/ebook-convert"), args, opts);
    QFile::remove(src);
    if (r.ok() && QFileInfo(outPath).isFile())
        return QString();
    return r.lines.mid(qMax(0, int(r.lines.size()) - 5)).join(QLatin1Char('\n')) + r.errorString;
}

// The metadata program's listing of a book, field label to value, read by a parser of the
// test's own (the label is what stands before the first ": ", padded).
inline QMap<QString, QString> readMeta(const QString &book)
{
    RunOptions opts;
    opts.logCommand = false;
    opts.mergeStderr = false;
    const RunResult r = runProgram(QStringLiteral("/usr/bin/ebook-meta"), {book}, opts);
    QMap<QString, QString> out;
    QString last;
    for (const QString &line : r.lines) {
        if (line.size() > 21 && line.at(20) == QLatin1Char(':') && !line.at(0).isSpace()) {
            last = line.left(20).trimmed();
            out[last] = line.mid(22);
        } else if (!last.isEmpty()) {
            out[last] += QLatin1Char('\n') + line;
        }
    }
    for (auto it = out.begin(); it != out.end(); ++it)
        *it = it->trimmed();
    return out;
}

// epubcheck's verdict on each book, checked side by side (the checker is a Java program that
// takes seconds to start): empty for a valid book, else its messages.
inline QStringList epubcheck(const QStringList &books)
{
    std::vector<std::future<QString>> runs;
    for (const QString &book : books) {
        runs.push_back(std::async(std::launch::async, [book] {
            // Java keeps its image cache in its own temporary folder, not the one the
            // environment names: one the run may write.
            QTemporaryDir javaTemp;
            RunOptions opts;
            opts.logCommand = false;
            opts.writeFolders << javaTemp.path();
            const RunResult r = runProgram(QStringLiteral("java"),
                                           {QStringLiteral("-XX:TieredStopAtLevel=1"),
                                            QStringLiteral("-Djava.io.tmpdir=") + javaTemp.path(), QStringLiteral("-jar"),
                                            QStringLiteral("/usr/bin/epubcheck"), QStringLiteral("-q"), book},
                                           opts);
            return r.ok() ? QString() : book + QStringLiteral(": ") + r.output + r.errorString;
        }));
    }
    QStringList out;
    for (auto &r : runs)
        out << r.get();
    return out;
}

} // namespace booktest
