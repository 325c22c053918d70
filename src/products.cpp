/*
 * Keeps a fixed table of editions and builds from one row the Product that the rest of the program
 * reaches through APP(). createApp() looks the class name up, constructs the Product, which also
 * tries to create its folders, and installs it process-wide. The profile is a separate, later
 * step: createProfile() takes a Product and derives the profile's path, ids and default settings
 * from it. Paths are computed on each call from PROFILEPATH() or doc_path() plus the class name,
 * so editions don't share folders.
 */
#include "products.h"

#include "buildconfig.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/processWide.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

// Windows wins if both flags are set; with neither, the id is 0. Ultra gives 1011, 1012 or 0.
int Edition::pidFor(bool win, bool mac) const { return win ? pidWin : (mac ? pidMac : 0); }

const QList<Edition> &editions()
{
    // Built once on first call and const afterwards, so pointers and references to its rows stay
    // valid until static destruction.
    static const QList<Edition> list = {
        {ProductList::Ultra, "QuilloUltra", "quilloUltra", "Morvane quilloUltra", ":quilloUltra.svg", 1011, 1012, "quillo-ultra/"},
        {ProductList::Image, "QuilloImage", "quilloImage", "Morvane quilloImage", ":quilloImage.svg", 1013, 1014, "quillo-image/"},
        {ProductList::Audio, "QuilloAudio", "quilloAudio", "Morvane quilloAudio", ":quilloAudio.svg", 1015, 1016, "quillo-audio/"},
        {ProductList::Video, "QuilloVideo", "quilloVideo", "Morvane quilloVideo", ":quilloVideo.svg", 1017, 1018, "quillo-video/"},
        {ProductList::Book, "QuilloBook", "quilloBook", "Morvane quilloBook", ":quilloBook.svg", 1019, 1020, "quillo-book/"},
        {ProductList::Pdf, "QuilloPDF", "quilloPDF", "Morvane quilloPDF", ":quilloPDF.svg", 1021, 1022, "quillo-pdf/"},
        {ProductList::Tool, "QuilloTool", "quilloTool", "Morvane quilloTool", ":quilloTool.svg", 1023, 1024, "quillo-tool/"},
    };
    return list;
}

// Exact, case-sensitive match: "QuilloPDF" is found, "QuilloPdf" gives nullptr.
const Edition *findEdition(const QString &className)
{
    for (const Edition &e : editions())
        if (e.className == className) return &e;
    return nullptr;
}

const Edition &edition(ProductList id)
{
    for (const Edition &e : editions())
        if (e.id == id) return e;
    // Reached only for an id without a table row; thrown from Product's initializer list, it means
    // no Product is made.
    throw std::invalid_argument("unknown edition");
}

const QString Product::brand = QStringLiteral("Morvane");
// Same four extensions as in selectExts below; change both together.
const QStringList Product::inExts = {".png", ".jpg", ".jpeg", ".ico"};
const QString Product::selectExts = QStringLiteral(
    "All Images(*.png *.jpg *.jpeg *.ico);;\n    png(*.png);;\n    jpg(*.jpg *.jpeg);;\n    ico(*.ico);;\n    ");

QString Product::websiteLink() { return QStringLiteral(QUILLO_WEBSITE); }
QString Product::apiBase() { return QStringLiteral(QUILLO_API_LINK); }
QString Product::contactMail() { return QStringLiteral(QUILLO_CONTACT); }
int Product::platFor(bool win, bool mac) { return win ? 1 : (mac ? 2 : 3); }

// Adds a slash only when needed: "/a" and "/a/" with "b" both give "/a/b", and an empty first part
// gives "b" rather than "/b".
QString Product::joinPath(const QString &a, const QString &b)
{
    if (a.isEmpty()) return b;
    if (a.endsWith(u'/')) return a + b;
    return a + u'/' + b;
}

Product::Product(ProductList which)
    : id(which),
      className(edition(which).className),
      ver(QStringLiteral(QUILLO_VERSION)),
      title(edition(which).title),
      productName(edition(which).title),
      icon(edition(which).icon),
      pid(edition(which).pidFor(WIN, MAC)),
      plat(platFor(WIN, MAC)),
      website(websiteLink()),
      apiLink(apiBase()),
      contact(contactMail()),
      productLink(websiteLink() + edition(which).linkPath)
{
    // Each folder on its own: one that cannot be made must not keep the others from being made.
    const std::function<QString()> folders[] = {
        [this] { return profilePath(); },
        [this] { return outputPath(); },
        [this] { return thumbnailPath(); },
        [this] { return logPath(); },
    };
    for (const auto &folder : folders) {
        try {
            const QString path = folder();
            const QFileInfo info(path);
            // exists() follows links and is false for a dangling one, so isSymLink() is needed to
            // leave that alone too.
            if (info.exists() || info.isSymLink()) continue;    // anything there is left alone
            std::error_code ec;
            // Makes missing parents as well, so a failed profile folder is tried again for
            // thumbnails and log. Filesystem errors land in ec and are rethrown below with the
            // path, to share one log message.
            std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
            if (ec)
                throw std::runtime_error(ec.message() + ": '" + path.toStdString() + "'");
        } catch (const std::exception &e) {
            logError(QStringLiteral("Create defaut directories failed - ") + QString::fromUtf8(e.what()));
        } catch (...) {
            logError(QStringLiteral("Create defaut directories failed - unknown error"));
        }
    }
}

QString Product::profilePath() const { return joinPath(PROFILEPATH(), className); }
QString Product::outputPath() const { return joinPath(doc_path(), className); }
QString Product::profile() const { return joinPath(profilePath(), QStringLiteral("profile")); }
QString Product::thumbnailPath() const { return joinPath(profilePath(), QStringLiteral("thumbnails")); }
QString Product::logPath() const { return joinPath(profilePath(), QStringLiteral("log")); }

namespace {
ProcessWide<Product> g_app("APP");
} // namespace

Product &APP() { return g_app.get(); }
bool hasApp() { return g_app.isSet(); }
void setApp(std::unique_ptr<Product> product) { g_app.set(std::move(product)); }

bool createApp(const QString &className)
{
    const Edition *e = findEdition(className);
    // An unknown name leaves the currently installed product untouched.
    if (!e) return false;
    setApp(std::make_unique<Product>(e->id));
    return true;
}

ProfileDefaults profileDefaults(const Product &product)
{
    // The output folder is worked out here, so the default is a fixed path for this edition.
    return {{QStringLiteral("outputPath"), product.outputPath()},
            {QStringLiteral("theme"), QStringLiteral("auto")},
            {QStringLiteral("favorites"), QStringList()}};
}

void createProfile(const Product &product, const ProfileDefaults &defaults)
{
    setProfile(std::make_unique<Profile>(product.pid, product.plat, product.profile(), defaults));
}

void createProfile(const Product &product) { createProfile(product, profileDefaults(product)); }
