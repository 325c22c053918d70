#include "widgets/framework/toolsEnv.h"

#include <QDir>
#include <QUuid>

#include "modules/core/profile.h"
#include "products.h"

namespace toolsEnv {

QString errorText(std::exception_ptr ep)
{
    try {
        if (ep)
            std::rethrow_exception(ep);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return QString();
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
    const QString base = hash.isEmpty() ? QStringLiteral(".nohash-") +
                                              QUuid::createUuid().toString(QUuid::WithoutBraces)
                                        : hash;
    return QDir(folder).filePath(base + QStringLiteral(".jpg"));
}

}  // namespace toolsEnv
