/*
 * Filters dropped files for the tool pages and sets up the start page, the empty page and the
 * search field. One filter serves the enter, move and drop events, so a drag is accepted by the
 * same test that decides which paths are emitted. The widgets keep their styling in setUI, apart
 * from the one-time setup, so it can be applied again later. The search field gets its buttons in
 * initUI, not in its constructor.
 */
#include "widgets/framework/ui.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QSpacerItem>
#include <QUrl>

#include "modules/core/fileOps.h"
#include "widgets/framework/style.h"
#include "widgets/framework/svgIcon.h"
#include "widgets/framework/toolsEnv.h"

// ---- StackTool ----------------------------------------------------------------------------

StackTool::StackTool(QWidget *parent) : QStackedWidget(parent)
{
    // Without this the widget gets no drag or drop events at all.
    setAcceptDrops(true);
    inExts_.clear();
}

QStringList StackTool::drag_files(const QMimeData *mimeData) const
{
    QStringList out;
    if (!mimeData || !mimeData->hasUrls())
        return out;
    for (const QUrl &url : mimeData->urls()) {
        const QString local = url.toLocalFile();
        // toLocalFile gives an empty string for a URL that is not a local file, such as a web
        // link.
        if (local.isEmpty())
            continue;
        const QString path = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(local).absoluteFilePath()));
        const QFileInfo info(path);
        // A name that is not UTF-8 cannot be reached by its text; it goes on to the add, which
        // says why it is refused.
        if ((!info.exists() || !info.isFile()) && !nameNotUtf8(path))
            continue;
        // Extension: from the last dot on, unless every dot leads the name.
        const QString name = info.fileName();
        QString ext;
        const int dot = int(name.lastIndexOf(QLatin1Char('.')));
        // "photo.JPG" gives ".jpg" and "a.tar.gz" gives ".gz". ".profile" has its only dot at
        // index 0 and "..name" has nothing but dots before the last one, so both keep an empty
        // extension.
        if (dot > 0) {
            bool leading = true;
            for (int i = 0; i < dot; ++i)
                if (name.at(i) != QLatin1Char('.')) {
                    leading = false;
                    break;
                }
            if (!leading)
                ext = name.mid(dot).toLower();
        }
        // The comparison is case-sensitive and `ext` is lower case with its dot, so the entries of
        // inExts_ must have that form too.
        if (inExts_.isEmpty() || inExts_.contains(ext))
            out << path;
    }
    return out;
}

void StackTool::dragEnterEvent(QDragEnterEvent *event)
{
    if (!drag_files(event->mimeData()).isEmpty())
        event->accept();
    else
        event->ignore();
}

void StackTool::dragMoveEvent(QDragMoveEvent *event)
{
    if (!drag_files(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        // Set after acceptProposedAction, which would otherwise leave the source's proposal in
        // force, possibly a move; the drag is then always offered as a copy.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void StackTool::dropEvent(QDropEvent *event)
{
    // The paths are worked out afresh from the drop's own data; nothing is kept from the enter or
    // move events.
    const QStringList files = drag_files(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT signalDrop(files);
}

// ---- PageStart / PageEmpty ----------------------------------------------------------------

PageStart::PageStart(QWidget *parent) : QWidget(parent)
{
    // Creates the child widgets, so it has to come before any line that uses labDrop or btnAdd.
    setupUi(this);
    labDrop->setText(tr("Drop file(s) here"));
    btnAdd->setToolTip(tr("Add file(s)"));
    btnAdd->setIconSize(QSize(48, 48));
    btnAdd->setToolButtonStyle(Qt::ToolButtonIconOnly);
    setUI();
}

void PageStart::setUI()
{
    labDrop->setStyleSheet(StyleSheet::labelLarge());
    btnAdd->setIcon(svgIcon(Icons::add()));
    btnAdd->setStyleSheet(StyleSheet::toolbutton());
}

PageEmpty::PageEmpty(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    labEmpty->setText(tr("Found nothing"));
    labEmpty->setAlignment(Qt::AlignCenter);
    // Links in the label's text are opened by Qt itself instead of being reported through
    // linkActivated.
    labEmpty->setOpenExternalLinks(true);
    setUI();
}

void PageEmpty::setUI()
{
    labEmpty->setStyleSheet(StyleSheet::labelLarge());
}

// ---- TxtSearch ----------------------------------------------------------------------------

TxtSearch::SearchButton::SearchButton(QWidget *parent) : QToolButton(parent)
{
    setIconSize(QSize(16, 16));
    // The button lies inside a line edit and would otherwise inherit its text cursor.
    setCursor(Qt::ArrowCursor);
    setUI();
}

void TxtSearch::SearchButton::setUI()
{
    setStyleSheet(StyleSheet::toolbuttonIcon());
}

TxtSearch::TxtSearch(QWidget *parent) : QLineEdit(parent)
{
}

// Call this once, when the field has its final height: the sizes are taken from height() here and
// not updated afterwards. A height of 30 with the padding of 10 gives 20 for both buttons.
void TxtSearch::initUI(const QString &text)
{
    inactive_text = text;
    layoutSearch = new QHBoxLayout();
    layoutSearch->setContentsMargins(0, 0, 0, 0);
    size_search = height() - padding;
    size_clear = size_search;
    btnSearch = new SearchButton(this);
    btnClear = new SearchButton(this);
    layoutSearch->addWidget(btnSearch);
    // The expanding spacer pushes the two buttons to opposite ends of the field.
    layoutSearch->addItem(
        new QSpacerItem(padding, height(), QSizePolicy::Expanding, QSizePolicy::Expanding));
    layoutSearch->addWidget(btnClear);
    setLayout(layoutSearch);
    // The field starts without text, and slotClear runs only on a change, so the button is hidden
    // by hand.
    btnClear->hide();
    connect(this, &QLineEdit::textChanged, this, &TxtSearch::slotClear);
    connect(btnClear, &QToolButton::clicked, this, &QLineEdit::clear);
    setUI();
}

void TxtSearch::setUI()
{
    // Both buttons are null until initUI has run, so the checks let setUI be called earlier.
    if (btnSearch) {
        btnSearch->setUI();
        btnSearch->setIcon(svgIcon(Icons::search()));
    }
    if (btnClear) {
        btnClear->setUI();
        btnClear->setIcon(svgIcon(Icons::clear()));
    }
    setStyleSheet(StyleSheet::editSearch(size_search, size_clear));
}

void TxtSearch::slotClear(const QString &search)
{
    Q_UNUSED(search)
    if (btnClear)
        btnClear->setVisible(!text().isEmpty());
}

void TxtSearch::paintEvent(QPaintEvent *event)
{
    // The base class paints first, because its background would otherwise cover the hint.
    QLineEdit::paintEvent(event);
    if (text().isEmpty() && !inactive_text.isEmpty()) {
        // The hint starts 3 pixels right of the search button: a button 20 wide puts it at 23.
        const int left = (btnSearch ? btnSearch->width() : 0) + 3;
        QPainter painter(this);
        painter.setPen(QColor(Colors::textLight()));
        painter.drawText(QRect(left, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                         inactive_text);
    }
}
