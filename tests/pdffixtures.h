#pragma once
// PDF fixtures made by the tests, and the checks of written PDFs.
//
// Every fixture page carries the text "<tag> page <n>", so that the pages of a written file can
// be traced back to their source with pdftotext. Outlines and an indirect Info dictionary are
// added with libqpdf. Include this header first: libqpdf's class QPDF must be declared before
// functions.h declares the function of that name.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPair>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <map>

namespace pdftest {

// Writes `pages` pages, each showing "<tag> page <n>" (A6 portrait unless `size` says otherwise).
inline bool makePdf(const QString &path, int pages, const QString &tag = QStringLiteral("Doc"),
                    const QPageSize &size = QPageSize(QPageSize::A6))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter w(path);
    w.setPageSize(size);
    w.setResolution(72);
    w.setCreator(QString());
    QPainter p(&w);
    if (!p.isActive())
        return false;
    QFont f;
    f.setPixelSize(18);
    p.setFont(f);
    for (int i = 1; i <= pages; ++i) {
        if (i > 1)
            w.newPage();
        p.drawText(20, 60, tag + QStringLiteral(" page ") + QString::number(i));
        // Something to render besides the text, different on every page.
        p.fillRect(20, 80, 10 + 7 * (i % 20), 30, QColor::fromHsv((i * 37) % 360, 200, 200));
    }
    return p.end();
}

struct Bookmark {
    int level;          // 1 = top
    QString title;
    int page;           // 1-based; 0 = a destination that leads to no page
};

// Copies `in` to `out` with an outline made of `marks` (in outline order, a child right after its
// parent) and, when `info` is not empty, an indirect Info dictionary with those entries
// ("/Title" -> text).
inline void addOutline(const QString &in, const QString &out, const QList<Bookmark> &marks,
                       const QList<QPair<QString, QString>> &info = {})
{
    class QPDF pdf;
    pdf.processFile(QFile::encodeName(in).constData());
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (!marks.isEmpty()) {
        QPDFObjectHandle root = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        // parents[level - 1] = the open node of that level
        std::vector<QPDFObjectHandle> parents{root};
        std::map<QPDFObjGen, int> counts;
        for (const Bookmark &m : marks) {
            parents.resize(size_t(m.level));
            QPDFObjectHandle parent = parents.back();
            QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            node.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(m.title.toStdString()));
            node.replaceKey("/Parent", parent);
            QPDFObjectHandle dest = QPDFObjectHandle::newArray();
            if (m.page >= 1)
                dest.appendItem(pages[size_t(m.page - 1)].getObjectHandle());
            else
                dest.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Nothing >>")));
            dest.appendItem(QPDFObjectHandle::newName("/Fit"));
            node.replaceKey("/Dest", dest);
            if (!parent.hasKey("/First")) {
                parent.replaceKey("/First", node);
            } else {
                QPDFObjectHandle last = parent.getKey("/Last");
                last.replaceKey("/Next", node);
                node.replaceKey("/Prev", last);
            }
            parent.replaceKey("/Last", node);
            counts[parent.getObjGen()] += 1;
            parent.replaceKey("/Count", QPDFObjectHandle::newInteger(counts[parent.getObjGen()]));
            parents.push_back(node);
        }
        pdf.getRoot().replaceKey("/Outlines", root);
    }
    if (!info.isEmpty()) {
        QPDFObjectHandle dict = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        for (const auto &[key, value] : info)
            dict.replaceKey(key.toStdString(), QPDFObjectHandle::newUnicodeString(value.toStdString()));
        pdf.getTrailer().replaceKey("/Info", dict);
    }
    const QByteArray fileName = QFile::encodeName(out);   // the writer keeps this pointer
    QPDFWriter w(pdf, fileName.constData());
    w.write();
}

// Blank pages of the given sizes in points (72 to the inch): a few hundred bytes, whatever the
// sizes, for pages too large to draw.
inline void makeBlankPdf(const QString &path, const QList<QSizeF> &pages)
{
    class QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    for (const QSizeF &size : pages) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            QStringLiteral("<< /Type /Page /MediaBox [0 0 %1 %2] /Resources << >> >>")
                .arg(size.width())
                .arg(size.height())
                .toStdString()));
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    const QByteArray fileName = QFile::encodeName(path);   // the writer keeps this pointer
    QPDFWriter w(pdf, fileName.constData());
    w.write();
}

// Runs a program to its end; exit code, output (stdout and stderr).
inline QPair<int, QString> run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return {-1, QStringLiteral("timed out")};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// qpdf --check passes (exit 0, no warnings).
inline bool qpdfCheck(const QString &path)
{
    return run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}).first == 0;
}

// Width and height of an image as ImageMagick's identify reads it; invalid when it cannot.
inline QSize identifySize(const QString &path)
{
    const auto [code, text] = run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h\n"), path});
    const QStringList wh = text.trimmed().split(QLatin1Char(' '));
    if (code != 0 || wh.size() != 2)
        return QSize();
    return QSize(wh[0].toInt(), wh[1].toInt());
}

// The pages of a written PDF as "<tag> <n>" each, read back with pdftotext.
inline QStringList pageLabels(const QString &path)
{
    const auto [code, text] = run(QStringLiteral("pdftotext"), {QStringLiteral("-q"), path, QStringLiteral("-")});
    if (code != 0)
        return {QStringLiteral("pdftotext failed")};
    QStringList pages = text.split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    static const QRegularExpression re(QStringLiteral("(\\S+) page (\\d+)"));
    QStringList out;
    for (const QString &page : std::as_const(pages)) {
        const QRegularExpressionMatch m = re.match(page);
        out << (m.hasMatch() ? m.captured(1) + QLatin1Char(' ') + m.captured(2) : QStringLiteral("?"));
    }
    return out;
}

// "<tag> a".."<tag> b" (b < a counts down).
inline QStringList labels(const QString &tag, int a, int b)
{
    QStringList out;
    for (int i = a; a <= b ? i <= b : i >= b; a <= b ? ++i : --i)
        out << tag + QLatin1Char(' ') + QString::number(i);
    return out;
}

// Entries of a folder, hidden ones included, sorted by name.
inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

} // namespace pdftest
