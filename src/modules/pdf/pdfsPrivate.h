#pragma once
// Helpers shared by the files of the PDF module.

#include <QString>

namespace pdfs_private {

// A short hidden name in `dir` that nothing uses yet (".pdf-<random>"), without extension; short
// so that it stays valid beside names that are close to the 255-byte limit.
QString shortTempPath(const QString &dir);

} // namespace pdfs_private
