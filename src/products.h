#pragma once
// The seven product editions, the running edition APP and the process entry `start`.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "modules/core/profile.h"

// One member per edition, numbered from 1; also the identity tools use to say which editions carry them.
enum class ProductList { Ultra = 1, Image = 2, Audio = 3, Video = 4, Book = 5, Pdf = 6, Tool = 7 };

// The class-level values of one edition (one row of the edition table).
struct Edition {
    ProductList id;
    QString className;     // "QuilloTool": what `start` matches and what the folders are named after
    QString name;          // "quilloTool"
    QString title;         // "Morvane quilloTool"; productName is the same text
    QString icon;          // ":quilloTool.svg"
    int pidWin;
    int pidMac;
    QString linkPath;      // "quillo-tool/", appended to the web site address

    // The edition number for the given platform flags: Windows column, else macOS column, else 0.
    int pidFor(bool win, bool mac) const;
};

// All editions in definition order.
const QList<Edition> &editions();
// The edition of that class name (exact, case-sensitive), or nullptr.
const Edition *findEdition(const QString &className);
const Edition &edition(ProductList id);

// A running edition. Fixed values are plain members; folder properties are recomputed on every read.
class Product {
public:
    // Creates the edition's data, output, thumbnail and log folders when missing. Never throws:
    // a folder that cannot be created is logged and the others are still attempted.
    explicit Product(ProductList id);

    // Values shared by every edition.
    static const QString brand;                // "Morvane"
    static const QStringList inExts;           // ".png", ".jpg", ".jpeg", ".ico"
    static const QString selectExts;           // image file-dialog filter
    static QString websiteLink();              // build setting, ends in "/"
    static QString apiBase();                  // build setting, ends in "/"
    static QString contactMail();              // build setting
    static int platFor(bool win, bool mac);    // 1 Windows, 2 macOS, 3 other

    const ProductList id;
    const QString className;
    const QString ver;                         // "1.24"
    const QString title;
    const QString productName;                 // same as title
    const QString icon;                        // resource path of the logo
    const int pid;                             // edition number of this build's platform
    const int plat;                            // platform number of this build
    const QString website;
    const QString apiLink;
    const QString contact;
    const QString productLink;                 // website + the edition's link path

    QString profilePath() const;               // PROFILEPATH joined with the class name
    QString outputPath() const;                // Documents folder joined with the class name
    QString profile() const;                   // profilePath/profile
    QString thumbnailPath() const;             // profilePath/thumbnails
    QString logPath() const;                   // profilePath/log

    // Joins like the platform's path join: an empty first part gives the second part alone.
    static QString joinPath(const QString &a, const QString &b);
};

// The running edition. APP() throws std::logic_error while none is set.
Product &APP();
bool hasApp();
// Set by `start` once; tests may set another one (an earlier object stays alive until exit).
void setApp(std::unique_ptr<Product> product);
// Constructs the first edition whose class name equals `className` and makes it APP; false when none matches.
bool createApp(const QString &className);

// The profile defaults that start-up hands to the settings store, in order: outputPath, theme, favorites.
ProfileDefaults profileDefaults(const Product &product);
// Builds the settings store of `product` from the given defaults (or its own) and makes it PROFILE.
void createProfile(const Product &product, const ProfileDefaults &defaults);
void createProfile(const Product &product);

// Process entry, called by each start program with its edition's class name (written in start.cpp).
int start(const QString &className);
