#pragma once
// Images into one PDF document.

#include <QString>
#include <QStringList>

// Writes every frame of every image of `inPaths`, in order, as one page of a new PDF at
// `outPath`, one point per pixel, each page turned upright by its picture's orientation tag (the
// page takes the upright size). JPEG files are embedded as they are (their own bytes under
// DCTDecode) once they have been read through whole; everything else is decoded and stored
// losslessly with Flate (PNG data without transparency goes in unchanged, after the same check),
// transparency as a soft mask. The document information holds the title (the output's stem) and
// the UTC creation and modification dates only. Every input is checked before anything is
// written; the document goes to a descriptor of the program's own with every write checked, is
// read back with libqpdf, and only then gets its name, never over an existing file. False, with
// the error logged as "Images to PDF: ..." on one line (a full disk named as such) and nothing
// left behind, on any failure.
bool imageToPDF(const QStringList &inPaths, const QString &outPath);
