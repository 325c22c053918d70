/*
 * Answers questions about the running edition and profile with an empty string when none is set,
 * so callers test for empty instead of checking first. Nothing is stored here: each call asks
 * anew. coverPath() builds on thumbnailPath(), and the two refuse functions throw, which a caller
 * can turn into log text through errorText().
 */
#include "widgets/framework/toolsEnv.h"

#include <QDir>
#include <QUuid>

#include "modules/core/fileOps.h"
#include "modules/core/profile.h"
#include "products.h"

#include <stdexcept>

namespace toolsEnv {

QString errorText(std::exception_ptr ep)
{
    try {
        // Rethrowing a null exception pointer is undefined, so a null one falls through to the
        // empty text.
        if (ep)
            std::rethrow_exception(ep);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return QString();
}

void refuseUnreachableName(const QString &path)
{
    if (nameNotUtf8(path))
        throw std::runtime_error("the file name is not valid UTF-8; rename the file to add it");
}

void refuseNotRegular(const QString &path)
{
    if (isSpecialFile(path))
        throw std::runtime_error("not a regular file");
}

QString runningEdition()
{
    return hasApp() ? APP().className : QString();
}

QString thumbnailPath()
{
    return hasApp() ? APP().thumbnailPath() : QString();
}

QString outputPath()
{
    return hasProfile() ? PROFILE().text(QStringLiteral("outputPath")) : QString();
}

QString coverPath(const QString &hash)
{
    const QString folder = thumbnailPath();
    if (folder.isEmpty())
        return QString();
    // Without a digest two calls give two different names, so a caller must keep the path it got.
    const QString base = hash.isEmpty() ? QStringLiteral(".nohash-") +
                                              QUuid::createUuid().toString(QUuid::WithoutBraces)
                                        : hash;
    return QDir(folder).filePath(base + QStringLiteral(".jpg"));
}

}  // namespace toolsEnv
