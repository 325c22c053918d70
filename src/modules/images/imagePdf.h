#pragma once
// Images into one PDF document.

#include <QString>
#include <QStringList>

// Writes every frame of every image of `inPaths`, in order, as one page of a new PDF at
// `outPath`, one point per pixel. JPEG files are embedded as they are (their own bytes under
// DCTDecode); everything else is decoded and stored losslessly with Flate (PNG data without
// transparency goes in unchanged), transparency as a soft mask. The document information holds
// the title (the output's stem) and the UTC creation and modification dates only. Every input
// is checked before anything is written, images are decoded one at a time while writing, and
// the document is published only when complete, never over an existing file. False, with the
// error logged as "Images to PDF: ..." and nothing left behind, on any failure.
bool imageToPDF(const QStringList &inPaths, const QString &outPath);
