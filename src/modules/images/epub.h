#pragma once
// Packing images into an EPUB 2 e-book: one page per image. JPEG, PNG and GIF pictures are
// copied byte for byte; pictures EPUB 2 readers do not take (HEIC, WebP...) are stored as PNG
// when they have transparency, else as JPEG, turned upright by their orientation tag.

#include <QString>
#include <QStringList>

// Writes `inFiles` (one page each, in order) into a new e-book at `outFile`. `cover`, when it
// names an existing file, becomes the cover page; when it is one of `inFiles` that image is
// stored and declared once. Images are stored under names made from their position
// ("image_001.jpg"), so two inputs with the same file name stay two pictures. Missing inputs
// are skipped (their page numbers stay unused). The book is written under a temporary name
// and published only when complete; an existing `outFile` is never replaced. False, with the
// error logged and nothing left behind, when the book cannot be written or holds no page.
bool imageToEpub(const QStringList &inFiles, const QString &outFile, const QString &cover = {},
                 const QString &title = QStringLiteral("Image Book"),
                 const QString &author = QStringLiteral("Admin"));

namespace epub {

// The media type of an image: from its first bytes when they are recognised, else from the
// extension (letter case ignored), else "image/jpeg".
QString mediaType(const QString &path);
// The member extension belonging to a media type (".jpg" for "image/jpeg").
QString extensionFor(const QString &mediaType);
// XML text escaping of inserted values: & < > and the double quote.
QString xmlEscape(const QString &text);
// A member name as an href: percent-encoded except for the unreserved characters and '/'.
QString hrefEncode(const QString &name);

}  // namespace epub
