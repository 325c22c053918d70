#pragma once
// Helpers of the tests of the document-building image tools: small pictures made with Qt's
// painter or ImageMagick, the validators run as programs, and ZIP members read with libzip.

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <zip.h>

namespace imagedocs {

// A picture of `size` with a coloured block in its top-left quarter; with `alpha` its right
// half is see-through. `format` is Qt's writer name ("PNG", "JPG", "BMP"...).
inline bool makeImage(const QString &path, const QSize &size, const char *format,
                      QColor fill = QColor(200, 80, 20), bool alpha = false)
{
    QImage img(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    img.fill(fill);
    QPainter p(&img);
    p.fillRect(0, 0, size.width() / 2, size.height() / 2, QColor(0, 0, 255));
    if (alpha) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), Qt::transparent);
    }
    p.end();
    return img.save(path, format, format == QByteArray("JPG") ? 90 : -1);
}

struct Run {
    int exitCode = -1;
    QString output;   // standard output and error, merged
};

inline Run run(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000))
        return r;
    p.waitForFinished(timeoutMs);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

inline bool haveProgram(const QString &name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

// ImageMagick's converter (for fixtures Qt cannot write, such as GIF).
inline bool magick(const QStringList &args)
{
    return run(QStringLiteral("convert-im6.q16"), args).exitCode == 0;
}

// epubcheck's jar, run by java: the packaged launcher needs the kernel's jar handler.
inline Run epubcheck(const QString &book)
{
    const QString jar = QStringLiteral("/usr/share/java/epubcheck.jar");
    if (QFile::exists(jar) && haveProgram(QStringLiteral("java")))
        // A short run: the quick compiler and one GC thread start the JVM faster.
        return run(QStringLiteral("java"), {QStringLiteral("-XX:TieredStopAtLevel=1"), QStringLiteral("-XX:+UseSerialGC"),
                                            QStringLiteral("-jar"), jar, book});
    return run(QStringLiteral("epubcheck"), {book});
}

struct Member {
    QString name;
    int method = -1;   // ZIP_CM_STORE, ZIP_CM_DEFLATE
    QByteArray data;
};

inline QList<Member> zipMembers(const QString &path)
{
    QList<Member> out;
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za)
        return out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0)
            continue;
        Member m;
        m.name = QString::fromUtf8(st.name);
        m.method = st.comp_method;
        m.data.resize(qsizetype(st.size));
        zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (f) {
            zip_fread(f, m.data.data(), st.size);
            zip_fclose(f);
        }
        out << m;
    }
    zip_close(za);
    return out;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace imagedocs
