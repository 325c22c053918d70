#pragma once
// The ordinary job of each page family, called the way its page calls the processing code,
// for the runner program (asrunner_main.cpp, operation "job") and for the test that runs the
// same jobs as the super-user (tst_ordinaryjobs).
//
//   gif <output> <picture>...                  images2animation, 48 x 48, endless
//   image-tags <picture> <tag> <text>...       setImgMeta
//   audio-tags <file> <tag> <text>...          setAudioMeta; a "cover" pair names the picture
//   video-tags <file> <tag> <text>...          setVideoMeta; the same
//   book-meta <book> <field> <text>...         setBookMeta ("cover" to a picture)
//   pdf-merge <folder> <document>...           mergePdfFiles, every page of each
//   pdf-split <document> <folder> <pages>      splitPdf, one page a file
//   pdf-images <document> <folder> <pages>     pdfToImages, PNG at the default resolution
//   audio-split <file> <folder> <step>         the split page: step seconds a piece
//   audio-merge <output> <file>...             mergeAudio
//   video-convert <input> <output>             convertVideo
//   book-convert <book> <folder> <ext>         convertBookToFolder

#include "modules/audio/audios.h"
#include "modules/books/books.h"
#include "modules/core/uniqueNames.h"
#include "modules/images/animation.h"
#include "modules/media/metadata.h"
#include "modules/pdf/pdfs.h"
#include "modules/video/videos.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace ordinaryjobs {

// Name and text pairs; none when the count is odd or there are none.
inline std::optional<QList<QPair<QString, QString>>> pairsOf(const QStringList &args)
{
    if (args.isEmpty() || args.size() % 2 != 0)
        return std::nullopt;
    QList<QPair<QString, QString>> out;
    for (qsizetype i = 0; i < args.size(); i += 2)
        out.append({args[i], args[i + 1]});
    return out;
}

// As the audio and video tag pages hand their edits over: the cover apart from the tags.
inline QString takeCover(QList<QPair<QString, QString>> &edits)
{
    QString cover;
    for (qsizetype i = edits.size() - 1; i >= 0; --i)
        if (edits[i].first == QLatin1String("cover"))
            cover = edits.takeAt(i).second;
    return cover;
}

// Whether the job succeeded; none for a call it does not know.
inline std::optional<bool> run(const QString &job, const QStringList &args)
{
    if (args.isEmpty())
        return std::nullopt;
    const QString first = args.first();
    const QStringList rest = args.mid(1);
    if (job == QLatin1String("gif")) {
        if (rest.isEmpty())
            return std::nullopt;
        const QVariantMap option{{QStringLiteral("width"), QStringLiteral("48")},
                                 {QStringLiteral("height"), QStringLiteral("48")},
                                 {QStringLiteral("delay"), QStringLiteral("100")},
                                 {QStringLiteral("loop"), QStringLiteral("0")}};
        return images2animation(rest, first, option);
    }
    if (job == QLatin1String("image-tags") || job == QLatin1String("audio-tags") || job == QLatin1String("video-tags")
        || job == QLatin1String("book-meta")) {
        auto edits = pairsOf(rest);
        if (!edits)
            return std::nullopt;
        if (job == QLatin1String("image-tags")) {
            MetaWrites writes;
            for (const auto &[tag, text] : *edits)
                writes.insert(tag, text);
            return setImgMeta(first, writes);
        }
        if (job == QLatin1String("book-meta"))
            return setBookMeta(first, *edits);
        const QString cover = takeCover(*edits);
        return job == QLatin1String("audio-tags") ? setAudioMeta(first, *edits, cover)
                                                  : setVideoMeta(first, *edits, cover);
    }
    if (job == QLatin1String("pdf-merge")) {
        QList<QPair<QString, QString>> inputs;
        for (const QString &document : rest)
            inputs.append({document, QString()});
        return !inputs.isEmpty() && !mergePdfFiles(inputs, first, {}).isEmpty();
    }
    if (job == QLatin1String("pdf-split") && rest.size() == 2)
        return !splitPdf(first, rest[0], SplitMode::EachPage, QStringLiteral("1"), rest[1]).isEmpty();
    if (job == QLatin1String("pdf-images") && rest.size() == 2) {
        const QVariantMap option{{QStringLiteral("prefix"), QStringLiteral("out")},
                                 {QStringLiteral("first"), QStringLiteral("1")},
                                 {QStringLiteral("last"), rest[1]},
                                 {QStringLiteral("outExt"), QStringLiteral("png")}};
        return !pdfToImages(first, rest[0], option, {}).isEmpty();
    }
    if (job == QLatin1String("audio-split") && rest.size() == 2) {
        // The page plans from the facts it read when the file was added.
        const AudioFacts facts = getAudioMeta(first);
        AudioSplitRequest request;
        request.duration = facts.duration;
        request.seconds = facts.seconds;
        request.fixedStep = rest[1].toLongLong();
        const AudioSplitPlan plan = planAudioSplit(request);
        if (!plan.ok())
            return false;
        UniqueNameScope names;
        const QString folder = genUniquePath(QDir(rest[0]).filePath(QFileInfo(first).completeBaseName()));
        return QDir().mkpath(folder) && splitMedia(first, folder, qint64(facts.seconds), plan.pieces, {});
    }
    if (job == QLatin1String("audio-merge")) {
        if (rest.isEmpty())
            return std::nullopt;
        qint64 total = 0;
        for (const QString &file : rest)
            total += qint64(getAudioMeta(file).seconds);
        return mergeAudio(rest, first, {}, total);
    }
    if (job == QLatin1String("video-convert") && rest.size() == 1)
        return convertVideo(first, rest[0], {});
    if (job == QLatin1String("book-convert") && rest.size() == 2) {
        const QString title = bookField(getBookMeta(first), QStringLiteral("title"));
        return convertBookToFolder(first, title, rest[0], rest[1], {});
    }
    return std::nullopt;
}

} // namespace ordinaryjobs
