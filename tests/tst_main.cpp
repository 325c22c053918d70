// The main window: form, edition buttons, catalogue order, favourites, search, opening
// tools, theme passes (with the platform's theme double) and the new-version check
// against a loopback HTTP server.
#include "main.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "fakeplatform.h"
#include "products.h"
#include "widgets/framework/style.h"
#include "widgets/framework/toolSet.h"
#include "widgets/framework/tools.h"
#include "widgets/framework/ui.h"
#include "widgets/framework/views.h"
#include "widgets/framework/wSettings.h"
#include "testenv.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <list>
#include <memory>

namespace {

// A tool page of the test's own that records what the main window asks of it.
class CardTool : public BaseSinglePage {
public:
    // Calling setUI here runs this class's own version, so setUICalls starts from 1 and not 0. A
    // test that looks for a later theme pass has to compare with a count taken beforehand.
    CardTool(const ToolInfo &info, QObject *parent) : BaseSinglePage(info, parent) { setUI(); }
    // Stores the text exactly as it was handed over, the empty one included, so a cleared search
    // box shows up as an entry of its own.
    void search(const QString &txt) override { searched << txt; }
    void setUI() override
    {
        BaseSinglePage::setUI();
        ++setUICalls;
    }
    QStringList searched;
    int setUICalls = 0;
};

// A std::list keeps its elements at fixed addresses while it grows. The test keeps pointers to
// them and the factories capture them, so a container that moves its elements would leave both
// dangling.
std::list<ToolInfo> &infos()
{
    static std::list<ToolInfo> list;
    return list;
}

// Starts from the base page's description, replaces the fields the tests look at and returns a
// pointer to the stored copy, which stays valid because nothing is taken out of the list. The tool
// is not registered here; initTestCase does that for the whole list.
const ToolInfo *makeTool(const QString &className, const QString &name, const QString &description,
                         const QStringList &category)
{
    ToolInfo t = BaseSinglePage::info();
    t.className = className;
    t.name = name;
    t.description = description;
    t.category = testenv::editionsOf(category);
    t.support = true;
    infos().push_back(t);
    ToolInfo *stored = &infos().back();
    // The factory is set after the copy is in the list because it has to capture the stored
    // address. Capturing the local t would leave a dangling pointer, and the test that compares
    // the address of toolInfo() with the stored tool would fail.
    stored->create = [stored](QObject *parent) -> BaseTool * { return new CardTool(*stored, parent); };
    return stored;
}

using testenv::logLinesSince;

// One canned answer per connection; keeps the last request it saw.
class LoopbackServer : public QTcpServer {
public:
    // Status and body are read when a request is answered, so a test has to set them before its
    // request arrives.
    int status = 200;
    QByteArray body;
    QByteArray lastRequest;

    LoopbackServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the loop
            // takes them until none is left.
            while (QTcpSocket *s = nextPendingConnection()) {
                // A request can arrive in pieces. The buffer gathers them for this one connection
                // and is freed with the lambda when the socket goes.
                auto buffer = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    buffer->append(s->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Stays 0 when no such header is found, and the answer then follows as soon as
                    // the headers are complete.
                    qsizetype length = 0;
                    // Splitting at the line feed leaves a carriage return at the end of a line,
                    // which trimmed() removes. The header name with its colon is 15 characters
                    // long, hence mid(15).
                    for (const QByteArray &line : buffer->left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    // The 4 is the blank line that ends the headers. With headers ending at index
                    // 120 and the 15-byte body the tests expect, the answer waits for 120 + 4 + 15
                    // = 139 bytes.
                    if (buffer->size() < end + 4 + length)
                        return;
                    lastRequest = *buffer;
                    const QByteArray reason = status == 200 ? "OK" : "Internal Server Error";
                    s->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason
                             + "\r\nContent-Type: application/json\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // This closes the connection after the pending answer has been written;
                    // abort() would throw the unsent part away.
                    s->disconnectFromHost();
                });
                // The socket is the sender of this signal, so it may not be deleted on the spot;
                // deleteLater waits until control is back in the event loop.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // Call this after listen(): the tests let the system pick the port, and serverPort() is 0
    // before that.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/update").arg(serverPort()); }
};

}  // namespace

// The slots share one fake platform, one temporary profile and one log file, all made by
// initTestCase, while init resets favourites and theme before each test. Windows are not shared: a
// test that needs a Main builds its own and destroys it at its end.
class TestMain : public QObject {
    Q_OBJECT
private:
    QTemporaryDir tmp;
    // Owned by this class through a plain pointer and deleted in cleanupTestCase, after the global
    // platform pointer has been cleared.
    FakePlatform *fake = nullptr;
    // Marks how far the log has been read; logLinesSince moves it on. Calls that drop their result
    // are there to skip older lines, so that a later check sees just what its own step logged.
    qint64 logOffset = 0;
    const ToolInfo *encrypt = nullptr, *clean = nullptr, *win11 = nullptr, *checksum = nullptr,
                   *extra = nullptr, *imageOnly = nullptr;

    // Builds a Main, runs it and waits for its window. A window that is not exposed gives just a
    // warning here, because QVERIFY leaves with a plain return and does not fit a function that
    // returns a value.
    std::unique_ptr<Main> makeMain()
    {
        auto main = std::make_unique<Main>();
        main->run();
        if (!QTest::qWaitForWindowExposed(main->wMainWindow))
            qWarning("window not exposed");
        return main;
    }
    // Filtering hides rows in the view and leaves the items in place, so a row number is also an
    // index into items. After a search for "file", rows 1 and 2 are visible and the result is
    // FileChecksum, EncryptFile.
    QStringList shownNames(Main &m) const
    {
        QStringList out;
        for (int r = 0; r < m.toolSet->items.size(); ++r)
            if (!m.wMainWindow->viewToolSet->isRowHidden(r))
                out << m.toolSet->items.at(r)->className;
        return out;
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        // The global pointer is cleared first, so that it never points at a deleted platform.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }

    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // The star test reads a recorded signal argument back as this pointer type, which the
        // meta-type system therefore has to know.
        qRegisterMetaType<const ToolInfo *>();
        fake = new FakePlatform;
        testenv::useFakeMachine(tmp, fake);
        setPlatform(fake);
        initLog(tmp.filePath(QStringLiteral("log")));
        // The product has to be in place before the next line, which reads it through APP() to
        // create the profile.
        setApp(std::make_unique<Product>(ProductList::Tool));
        createProfile(APP());
        registerImageResources();

        // Registered in an order of their own; the catalogue shows the fixed order.
        const QStringList tool{QStringLiteral("QuilloUltra"), QStringLiteral("QuilloTool")};
        clean = makeTool("CleanDisk", "Clean disk", "Frees space on the disk", tool);
        encrypt = makeTool("EncryptFile", "Encrypt file", "Locks files with a password", tool);
        extra = makeTool("ZetaTool", "Zeta helper", "Not in the fixed order", tool);
        checksum = makeTool("FileChecksum", "File checksum", "Digests of files", tool);
        win11 = makeTool("Win11Menu", "Context menu", "Classic or new menu", tool);
        imageOnly = makeTool("ImageConv", "Image converter", "Pictures", {QStringLiteral("QuilloImage")});
        for (const ToolInfo &t : infos())
            registerTool(t, QStringLiteral("QuilloTool"));
        // Six tools were offered, but ImageConv carries just the QuilloImage edition, so
        // registering for QuilloTool leaves five.
        QCOMPARE(allTools().size(), 5);
        logLinesSince(logOffset);
    }

    void init()
    {
        // The tools live as long as the program, so a star set by one test would still be there in
        // the next. The flag and the stored list are two separate places, and both are cleared.
        // The flag can be written through a const reference.
        for (const ToolInfo &t : infos())
            t.favorited = false;
        PROFILE().setValue(QStringLiteral("favorites"), QStringList());
        PROFILE().setValue(QStringLiteral("theme"), QStringLiteral("auto"));
        // Sets the current theme apart from the stored setting: each test starts with "auto" in
        // the profile and light on the screen.
        Theme::setTheme(QStringLiteral("light"));
    }

    void formMatchesTheLayout()
    {
        WMainWindow w;
        QCOMPARE(w.objectName(), QStringLiteral("wMainWindow"));
        // This is the bare form without a Main. Its two pages become three once a Main has set the
        // window up, and each opened tool adds another.
        QCOMPARE(w.stackMain->count(), 2);
        QCOMPARE(w.stackMain->widget(0), w.pageToolSet);
        QCOMPARE(w.stackMain->widget(1), w.pageNoFavorites);
        QCOMPARE(w.stackMain->currentWidget(), w.pageToolSet);
        QCOMPARE(w.windowTitle(), QStringLiteral("MainWindow"));
        QCOMPARE(w.viewToolSet->frameShape(), QFrame::NoFrame);
        const QList<QPair<QToolButton *, QString>> texts{
            {w.btnHome, "Home"},         {w.btnFavorites, "Favorites"}, {w.btnImage, "quilloImage"},
            {w.btnAudio, "quilloAudio"}, {w.btnVideo, "quilloVideo"},   {w.btnBook, "quilloBook"},
            {w.btnPDF, "quilloPDF"},     {w.btnTool, "quilloTool"},     {w.btnUpdate, "Update"},
            {w.btnSettings, "Settings"}};
        for (const auto &[button, text] : texts) {
            QCOMPARE(button->text(), text);
            QCOMPARE(button->parentWidget(), w.wTop);
        }
        QVERIFY(w.findChild<TxtSearch *>(QStringLiteral("txtSearch")));
        // The text is changed first so that the check below proves that retranslateUi writes it
        // again, and not merely that it was never touched.
        w.labNoFavorites->setText(QStringLiteral("changed"));
        w.retranslateUi(&w);
        QCOMPARE(w.labNoFavorites->text(), QStringLiteral("TextLabel"));
        QCOMPARE(w.btnIconFavorites->text(), QStringLiteral("..."));
        w.resize(900, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The window was made 900 pixels high, yet the top bar has to keep its own height instead
        // of taking a share of the extra room.
        QCOMPARE(w.wTop->height(), 120);
    }

    void windowAtStart()
    {
        auto main = makeMain();
        WMainWindow *w = main->wMainWindow;
        QCOMPARE(w->windowTitle(), QStringLiteral("Morvane quilloTool"));
        QCOMPARE(w->size(), QSize(1234, 789));
        QTRY_VERIFY(!w->windowIcon().isNull());   // set once the window has been painted
        QVERIFY(w->btnHome->isVisible());
        QVERIFY(w->btnFavorites->isVisible());
        // With the single-edition product the edition buttons stay hidden, which matches the
        // button group below that holds two buttons.
        for (QToolButton *b : {w->btnImage, w->btnAudio, w->btnVideo, w->btnBook, w->btnPDF, w->btnTool})
            QVERIFY(!b->isVisible());
        QVERIFY(!w->btnUpdate->isVisible());
        QCOMPARE(main->grpProduct->buttons().size(), 2);
        QCOMPARE(main->currentProductBtn, w->btnHome);
        QCOMPARE(w->btnHome->styleSheet(), StyleSheet::toolbuttonProductSelect());
        QCOMPARE(w->btnFavorites->styleSheet(), StyleSheet::toolbuttonProduct());
        QCOMPARE(w->stackMain->count(), 3);
        QCOMPARE(w->stackMain->currentWidget(), w->pageToolSet);
        QVERIFY(main->openedTools.isEmpty());
        QCOMPARE(w->txtSearch->toolTip(), QStringLiteral("Search something"));
        QCOMPARE(w->btnSettings->toolTip(), QStringLiteral("Settings"));
        const QStringList lines = logLinesSince(logOffset);
        QVERIFY(lines.contains(QStringLiteral("INFO - The current product has 5 tools.")));
        QVERIFY(lines.contains(QStringLiteral("INFO - Update software theme to: light")));
    }

    void catalogueIsPaintedOnceAtStart()
    {
        // A layout left to the first paint marks the view dirty again and paints it twice.
        struct PaintCount : QObject {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    ++paints;
                // Returning false passes the event on, so the view still paints itself and the
                // filter does nothing but count.
                return false;
            }
        } count;
        // makeMain does not fit here, because the filter has to be installed before run() leads to
        // the first paint. The counter is declared before main and so outlives the view it
        // watches.
        auto main = std::make_unique<Main>();
        main->wMainWindow->viewToolSet->viewport()->installEventFilter(&count);
        main->run();
        QVERIFY(QTest::qWaitForWindowExposed(main->wMainWindow));
        QTRY_VERIFY(count.paints > 0);
        // A surplus paint would come shortly after the first, so the test gives it 200 ms to
        // arrive before it insists on exactly one.
        QTest::qWait(200);
        QCOMPARE(count.paints, 1);
    }

    void catalogueOrderAndCards()
    {
        auto main = makeMain();
        QStringList order;
        for (const ToolInfo *t : main->toolSet->items)
            order << t->className;
        // The tools were registered as CleanDisk, EncryptFile, ZetaTool, FileChecksum, Win11Menu.
        // The known ones come out in the fixed order, and ZetaTool, which has no place in it, goes
        // to the end.
        QCOMPARE(order, QStringList({"Win11Menu", "FileChecksum", "EncryptFile", "CleanDisk", "ZetaTool"}));
        QCOMPARE(shownNames(*main), order);
        QListView *view = main->wMainWindow->viewToolSet;
        QVERIFY(view->hasMouseTracking());
        QCOMPARE(view->visualRect(view->model()->index(0, 0)).size(), QSize(230, 180));
        QCOMPARE(view->flow(), QListView::LeftToRight);
        QVERIFY(view->isWrapping());
    }

    void favouritesArePrunedAtStart()
    {
        PROFILE().setValue(QStringLiteral("favorites"),
                           QStringList({"EncryptFile", "ImageConv", "NoSuchTool", "EncryptFile", "CleanDisk"}));
        auto main = makeMain();
        // ImageConv is dropped because it is not registered for this edition, NoSuchTool because
        // no tool has that name. The order is kept, and so is the double EncryptFile entry.
        QCOMPARE(PROFILE().textList(QStringLiteral("favorites")),
                 QStringList({"EncryptFile", "EncryptFile", "CleanDisk"}));
        QVERIFY(encrypt->favorited);
        QVERIFY(clean->favorited);
        QVERIFY(!win11->favorited);
        QVERIFY(!imageOnly->favorited);

        // Un-starring a tool listed twice removes both entries.
        main->toolSet->slotItemFavorites(main->toolSet->items.indexOf(encrypt));
        QCOMPARE(PROFILE().textList(QStringLiteral("favorites")), QStringList({"CleanDisk"}));
        QVERIFY(!encrypt->favorited);
    }

    void starClicksAndFavouritesMode()
    {
        auto main = makeMain();
        WMainWindow *w = main->wMainWindow;
        QListView *view = w->viewToolSet;
        QSignalSpy opened(main->toolSet, &ToolSet::signalOpenTool);

        // A click 5 pixels beside the drawn star still toggles it and opens nothing.
        const int row = main->toolSet->items.indexOf(checksum);
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        QStyleOptionViewItem opt;
        opt.rect = cell;
        const QRect star = main->toolSet->delegateToolSet->getRect(opt, DelegateToolSet::Favorites);
        QCOMPARE(star, QRect(cell.x() + 190, cell.y() + 20, 20, 20));
        // Inside the cell this click lands at (186, 16). That is 4 pixels left of and above the
        // star's corner at (190, 20), but within the hit area, which starts at (185, 15).
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, star.topLeft() + QPoint(-4, -4));
        QVERIFY(checksum->favorited);
        QCOMPARE(PROFILE().textList(QStringLiteral("favorites")), QStringList({"FileChecksum"}));
        QCOMPARE(opened.count(), 0);
        QVERIFY(!view->isRowHidden(row));   // edition mode keeps the card

        // Favourites mode shows only favourites; un-starring the last one leaves the page.
        w->btnFavorites->click();
        QCOMPARE(shownNames(*main), QStringList({"FileChecksum"}));
        QCOMPARE(w->stackMain->currentWidget(), w->pageToolSet);
        QCOMPARE(w->btnFavorites->styleSheet(), StyleSheet::toolbuttonProductSelect());
        QCOMPARE(w->btnHome->styleSheet(), StyleSheet::toolbuttonProduct());
        // Hiding the other rows moves the card, so its rectangle and the star's have to be read
        // again; the old ones would point at an empty place.
        opt.rect = view->visualRect(view->model()->index(row, 0));   // the only card left, first place
        const QRect starNow = main->toolSet->delegateToolSet->getRect(opt, DelegateToolSet::Favorites);
        // The right button toggles the star just as the left one does.
        QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, starNow.center());
        QVERIFY(!checksum->favorited);
        // In this mode a card without its star is hidden at once, and as it was the last one the
        // window changes to the page for no favourites.
        QVERIFY(view->isRowHidden(row));
        QCOMPARE(w->stackMain->currentWidget(), w->pageNoFavorites);
        QCOMPARE(w->labNoFavorites->text(), QStringLiteral("It looks like there isn't any favorites yet."));

        // The rest of a card opens the tool, whatever the mode.
        w->btnHome->click();
        QCOMPARE(shownNames(*main).size(), 5);
        // The rectangle was taken before favourites mode and fits again, because going home has
        // brought all five cards back to their places.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QCOMPARE(opened.count(), 1);
        QCOMPARE(w->stackMain->currentWidget(), static_cast<QWidget *>(main->openedTools.value(0)->pageTool));
        QCOMPARE(opened.at(0).at(0).value<const ToolInfo *>(), checksum);

        // Pressing on one card and releasing on another does nothing.
        w->btnHome->click();
        const QRect other = view->visualRect(view->model()->index(row + 1, 0));
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, other.center());
        // The count is still 1 from the click further up, so the press and release on two
        // different cards added nothing.
        QCOMPARE(opened.count(), 1);
        QVERIFY(!checksum->favorited);
    }

    void starTooltipAndCursor()
    {
        auto main = makeMain();
        QListView *view = main->wMainWindow->viewToolSet;
        DelegateToolSet *d = main->toolSet->delegateToolSet;
        QStyleOptionViewItem opt;
        opt.rect = view->visualRect(view->model()->index(0, 0));
        opt.widget = view;
        // The hit area is the drawn star with 5 pixels added on each side: 190 - 5 = 185, 20 - 5 =
        // 15 and 20 + 2 * 5 = 30.
        QCOMPARE(d->favoritesHitRect(opt), QRect(opt.rect.x() + 185, opt.rect.y() + 15, 30, 30));
        QMouseEvent over(QEvent::MouseMove, QPointF(opt.rect.x() + 200, opt.rect.y() + 30), QPointF(),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // The return value tells whether the delegate took the event: true over the star, false
        // over the rest of the card, where the normal cursor also has to come back.
        QVERIFY(d->editorEvent(&over, view->model(), opt, view->model()->index(0, 0)));
        QCOMPARE(view->cursor().shape(), Qt::PointingHandCursor);
        QMouseEvent away(QEvent::MouseMove, QPointF(opt.rect.center()), QPointF(), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QVERIFY(!d->editorEvent(&away, view->model(), opt, view->model()->index(0, 0)));
        QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
        QSignalSpy favs(d, &DelegateToolSet::signalFavorites);
        // The delegate leaves a double-click event on the star alone, so that event does not
        // toggle the favourite.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(opt.rect.x() + 200, opt.rect.y() + 30), QPointF(),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(!d->editorEvent(&dbl, view->model(), opt, view->model()->index(0, 0)));
        QCOMPARE(favs.count(), 0);
    }

    void searchByNameOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("empty");
        // The blanks are cut off and the case is ignored, so "  CHECK " finds "File checksum".
        QTest::newRow("inside a name, any case, blanks around") << "  CHECK " << QStringList{"FileChecksum"} << false;
        QTest::newRow("several") << "file" << QStringList{"FileChecksum", "EncryptFile"} << false;
        // "password" occurs in the description of EncryptFile but in no name, so this row fails if
        // descriptions are ever searched too.
        QTest::newRow("description only") << "password" << QStringList{} << true;
        QTest::newRow("nothing") << "qqq" << QStringList{} << true;
        // Nothing is left after trimming, and an empty text means no filter rather than no match.
        QTest::newRow("blank shows all") << "   " << QStringList{"Win11Menu", "FileChecksum", "EncryptFile", "CleanDisk", "ZetaTool"} << false;
    }

    void searchByNameOnly()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        QFETCH(bool, empty);
        auto main = makeMain();
        WMainWindow *w = main->wMainWindow;
        logLinesSince(logOffset);
        w->txtSearch->setText(text);
        QCOMPARE(shownNames(*main), shown);
        // A search with no hits shows a page of its own; one with hits stays on the catalogue.
        QCOMPARE(w->stackMain->currentWidget(), empty ? static_cast<QWidget *>(main->toolSet->pageEmpty)
                                                      : w->pageToolSet);
        QVERIFY(logLinesSince(logOffset).contains(QStringLiteral("INFO - Search in tool set page.")));
        // Clearing brings every card back; a mode switch ignores the text still in the box.
        w->txtSearch->setText(QString());
        QCOMPARE(shownNames(*main).size(), 5);
        w->txtSearch->setText(QStringLiteral("qqq"));
        w->btnHome->click();
        QCOMPARE(shownNames(*main).size(), 5);
        QCOMPARE(w->txtSearch->text(), QStringLiteral("qqq"));
    }

    void favouritesSearch()
    {
        auto main = makeMain();
        WMainWindow *w = main->wMainWindow;
        w->btnFavorites->click();
        w->txtSearch->setText(QStringLiteral("clean"));
        // Having no favourites takes precedence over having no hits, so this page is shown and not
        // the one for an empty result.
        QCOMPARE(w->stackMain->currentWidget(), w->pageNoFavorites);   // no favourites at all
        main->toolSet->slotItemFavorites(main->toolSet->items.indexOf(encrypt));
        w->txtSearch->setText(QStringLiteral("clean"));
        // Now there is a favourite, but "Encrypt file" does not contain "clean", so the page for
        // an empty result takes over.
        QCOMPARE(w->stackMain->currentWidget(), static_cast<QWidget *>(main->toolSet->pageEmpty));
        w->txtSearch->setText(QString());
        // Clearing the text lifts the search but not the mode: just the favourite comes back, not
        // all five cards.
        QCOMPARE(shownNames(*main), QStringList({"EncryptFile"}));
        QCOMPARE(w->stackMain->currentWidget(), w->pageToolSet);
    }

    void toolsOpenOnceAndTakeTheSearch()
    {
        auto main = makeMain();
        WMainWindow *w = main->wMainWindow;
        logLinesSince(logOffset);
        main->slotOpenTool(encrypt);
        QCOMPARE(main->openedTools.size(), 1);
        // The cast holds because the factories set in makeTool create nothing but CardTool pages.
        auto *tool = static_cast<CardTool *>(main->openedTools.first());
        // Compares addresses: the page has to refer to the stored description itself and not to a
        // copy.
        QCOMPARE(&tool->toolInfo(), encrypt);
        QCOMPARE(w->stackMain->currentWidget(), static_cast<QWidget *>(tool->pageTool));
        QCOMPARE(tool->wMainWindow, static_cast<QWidget *>(w));
        // Three pages were there at the start, and the opened tool adds the fourth.
        QCOMPARE(w->stackMain->count(), 4);
        w->txtSearch->setText(QStringLiteral("abc"));
        // While a tool page is in front, the search text goes to that tool instead of the
        // catalogue.
        QCOMPARE(tool->searched, QStringList{"abc"});
        QCOMPARE(shownNames(*main).size(), 5);   // the catalogue did not get it

        w->btnHome->click();
        QCOMPARE(w->stackMain->currentWidget(), w->pageToolSet);
        main->slotOpenTool(encrypt);
        // Opening the same tool again brings the existing page back, so neither the list nor the
        // page stack grows.
        QCOMPARE(main->openedTools.size(), 1);
        QCOMPARE(w->stackMain->count(), 4);
        QCOMPARE(w->txtSearch->text(), QStringLiteral("abc"));
        QCOMPARE(tool->searched, QStringList{"abc"});   // opening applies no text
        const QStringList lines = logLinesSince(logOffset);
        QCOMPARE(lines.count(QStringLiteral("INFO - Open tool page.")), 2);
        QCOMPARE(lines.count(QStringLiteral("INFO - The tool is opened.")), 1);
        QVERIFY(lines.contains(QStringLiteral("INFO - Search in Encrypt file page.")));
        // Clearing counts as a search with empty text and reaches the tool that is in front, so
        // its record grows from one entry to two.
        w->txtSearch->btnClear->click();
        QCOMPARE(tool->searched, QStringList({"abc", ""}));
    }

    void themeFollowsTheDesktopOnlyOnAuto_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("pass");
        QTest::newRow("auto, dark") << "auto" << "Dark" << "dark" << true;
        // The theme is light before and after this row, so the pass itself can be seen just by the
        // extra setUI call and the log line.
        QTest::newRow("auto, light again") << "auto" << "Light" << "light" << true;
        QTest::newRow("light stays") << "light" << "Dark" << "light" << false;
        // The theme column holds what Theme::theme() returns, and init has set that to light. The
        // stored "dark" is not applied by this test, so light is expected here: no pass has run.
        QTest::newRow("dark stays") << "dark" << "Light" << "light" << false;
    }

    void themeFollowsTheDesktopOnlyOnAuto()
    {
        QFETCH(QString, stored);
        QFETCH(QString, reported);
        QFETCH(QString, theme);
        QFETCH(bool, pass);
        PROFILE().setValue(QStringLiteral("theme"), stored);
        auto main = makeMain();
        main->slotOpenTool(clean);
        auto *tool = static_cast<CardTool *>(main->openedTools.first());
        // Creating and opening the tool has already run setUI, so the passes are counted from
        // here.
        const int before = tool->setUICalls;
        const int id = fake->addThemeListener(main->themeCallback());
        logLinesSince(logOffset);

        // The listener calls from a thread of its own; nothing changes there.
        QThread *listener = QThread::create([this, reported] { fake->changeTheme(reported); });
        listener->start();
        // Waiting blocks this thread without running its event loop. Whatever the callback queued
        // for it is therefore still undelivered when the next two checks look.
        QVERIFY(listener->wait(5000));
        delete listener;
        QCOMPARE(Theme::theme(), QStringLiteral("light"));
        QCOMPARE(tool->setUICalls, before);

        // Delivers the queued change on the main thread, where widgets may be touched.
        QCoreApplication::processEvents();
        QCOMPARE(Theme::theme(), theme);
        QCOMPARE(tool->setUICalls, before + (pass ? 1 : 0));
        QStringList lines = logLinesSince(logOffset);
        // Lines about an HTTP request can fall in between and are taken out, because the next
        // check depends on which line comes first.
        lines.removeIf([](const QString &l) { return l.contains(QLatin1String("Http post")); });
        QCOMPARE(lines.value(0), QStringLiteral("INFO - Detect OS change the theme to: ") + reported);
        QCOMPARE(lines.contains(QStringLiteral("INFO - Update software theme to: ") + theme), pass);
        if (pass)
            QCOMPARE(main->wMainWindow->btnHome->icon().pixmap(32).toImage(),
                     QIcon(Icons::home()).pixmap(32).toImage());

        // Once the window is gone, a late call from the listener reaches nothing.
        const auto callback = main->themeCallback();
        main.reset();
        callback(QStringLiteral("Dark"));
        QCoreApplication::processEvents();
        // The fake platform is shared by the whole run, so a listener left behind would be called
        // again by later theme changes.
        fake->removeThemeListener(id);
    }

    void settingsDialogJoinsThePass()
    {
        auto main = makeMain();
        QVERIFY(!main->wSettings);
        // slotBtnSettings comes back when the dialog is closed, so the timer has to be set before
        // the call and fires inside the dialog's event loop. The lambda looks wSettings up at that
        // moment; here it is still null.
        QTimer::singleShot(0, this, [&] { main->wSettings->reject(); });
        main->slotBtnSettings();
        // A QPointer turns null if the dialog is deleted, so the check below proves that closing
        // it has left it alive.
        QPointer<WSettings> first = main->wSettings;
        QVERIFY(first);
        QCOMPARE(first->parentWidget(), static_cast<QWidget *>(main->wMainWindow));

        // A closed dialog is restyled by a later pass.
        const QString lightAbout = first->htmlAbout();
        // The two style sheets are joined, and the page text is compared too, because a change in
        // one of them is enough to show that the dialog was restyled.
        const QString lightSheet = first->btnGeneral->styleSheet() + first->styleSheet();
        Theme::setTheme(QStringLiteral("dark"));
        main->setUI();
        QVERIFY(first->btnGeneral->styleSheet() + first->styleSheet() != lightSheet || first->htmlAbout() != lightAbout);

        // A second click makes a new dialog that replaces the first.
        QTimer::singleShot(0, this, [&] { main->wSettings->reject(); });
        main->slotBtnSettings();
        QVERIFY(main->wSettings);
        QVERIFY(main->wSettings != first);
        logLinesSince(logOffset);
        // Stands for the user changing the theme in the dialog. The log line shows that the signal
        // leads to a pass; the theme is still dark from above.
        Q_EMIT main->wSettings->signTheme();
        QVERIFY(logLinesSince(logOffset).contains(QStringLiteral("INFO - Update software theme to: dark")));
    }

    // Each row gives a reply, whether the update button has to appear and a text that the log has
    // to contain. The first row shows that 1.24 counts as the running version.
    void versionCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("line");
        QTest::newRow("same version") << 200 << QByteArray(R"({"version": "1.24"})") << false
                                      << "INFO - Need update: False";
        // Unknown keys such as "x" do not spoil a reply.
        QTest::newRow("newer") << 200 << QByteArray(R"({"version": "1.25", "x": 1})") << true
                               << "INFO - Need update: True";
        // The first two parts are equal, and the additional one makes 1.24.1 newer than 1.24.
        QTest::newRow("more parts") << 200 << QByteArray(R"({"version": "1.24.1"})") << true
                                    << "INFO - Newest version from server: 1.24.1";
        QTest::newRow("older") << 200 << QByteArray(R"({"version": "0.99"})") << false
                               << "INFO - Need update: False";
        QTest::newRow("no json") << 200 << QByteArray("hello") << false << "ERROR - Get newest version: ";
        QTest::newRow("no version") << 200 << QByteArray(R"({"v": "2"})") << false
                                    << "ERROR - Get newest version: the reply has no version text";
        // The JSON number 1.25 is refused although it would be newer as text: the version has to
        // be a string.
        QTest::newRow("number") << 200 << QByteArray(R"({"version": 1.25})") << false
                                << "ERROR - Get newest version: the reply has no version text";
        QTest::newRow("letters") << 200 << QByteArray(R"({"version": "1.25b"})") << false
                                 << "ERROR - Get newest version: the version is not made of dot-separated whole numbers";
        QTest::newRow("markup") << 200 << QByteArray(R"({"version": "<b>9</b>"})") << false
                                << "ERROR - Get newest version: the version is not made of dot-separated whole numbers";
        // Nine parts of one digit, seven of two and fifteen dots make 38 characters. The parts are
        // plain numbers, so it is the text as a whole that is refused.
        QTest::newRow("too long") << 200 << QByteArray(R"({"version": "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16"})")
                                  << false
                                  << "ERROR - Get newest version: the version is not made of dot-separated whole numbers";
        // Each run of line breaks becomes one blank, so the \r\n after the brace gives a single
        // one. A reply can then not start a log line of its own.
        QTest::newRow("line breaks logged as one line") << 200 << QByteArray("{\r\n\"version\":\n\"1.24\"\r}") << false
                                                     << "INFO - http post response content: { \"version\": \"1.24\" }";
        // The padding alone is 200 * 1024 = 204800 bytes, well over the limit of 65536. Version
        // 9.0 would be newer, so a button that stays hidden shows that the reply was not used.
        QTest::newRow("reply too large") << 200 << (QByteArray(R"({"version": "9.0", "pad": ")") + QByteArray(200 * 1024, 'x') + "\"}")
                                         << false << "ERROR - Http post error: the reply is longer than 65536 bytes";
        QTest::newRow("server error") << 500 << QByteArray("{}") << false << "ERROR - Http post http error: 500";
    }

    void versionCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, shown);
        QFETCH(QString, line);
        LoopbackServer server;
        server.status = status;
        server.body = body;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        auto main = makeMain();
        QToolButton *update = main->wMainWindow->btnUpdate;
        QSignalSpy spy(main.get(), &Main::signNewestVersion);
        logLinesSince(logOffset);
        main->requestNewestVersion(server.url());
        QString seen;
        // The macro evaluates this expression again and again, and each call to logLinesSince
        // returns new lines alone. They are gathered in seen, since a line met in one round would
        // be missing from the next.
        QTRY_VERIFY((seen += logLinesSince(logOffset).join(u'\n')).contains(line));
        QCOMPARE(update->isVisible(), shown);
        QCOMPARE(spy.count(), shown ? 1 : 0);
        if (shown)
            QCOMPARE(update->toolTip(), QStringLiteral("New version: ") + spy.at(0).at(0).toString());

        const QByteArray request = server.lastRequest;
        QVERIFY(request.startsWith("POST /update HTTP/1.1\r\n"));
        // Header names may be written in either case, so this check works on a lower-case copy,
        // while the request line and the body are compared exactly.
        QVERIFY(request.toLower().contains("content-type: application/json\r\n"));
        QVERIFY(request.endsWith("\r\n\r\n{\"pid\": \"1023\"}"));
    }

    void updateOpensOnlyTheProductPage()
    {
        LoopbackServer server;
        // The link in the reply is a decoy: the click has to open the product page the program
        // knows, wherever the server points.
        server.body = R"({"version": "2.0", "link": "https://elsewhere.invalid/"})";
        QVERIFY(server.listen(QHostAddress::LocalHost));
        auto main = makeMain();
        main->requestNewestVersion(server.url());
        QTRY_VERIFY(main->wMainWindow->btnUpdate->isVisible());
        // The fake platform keeps the opened addresses of the whole run, so the two clicks are
        // counted from this number.
        const int before = int(fake->opened().size());
        main->wMainWindow->btnUpdate->click();
        main->wMainWindow->btnUpdate->click();
        QCOMPARE(int(fake->opened().size()), before + 2);
        QCOMPARE(fake->opened().last(), QUrl(APP().productLink));
        QVERIFY(main->wMainWindow->btnUpdate->isVisible());
    }

    void earlyAnswerShowsWithTheWindow()
    {
        LoopbackServer server;
        server.body = R"({"version": "1.30"})";
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Built without makeMain, because the answer has to arrive while the window is not shown
        // yet. The result has to be kept until run(), as the signal is not sent a second time for
        // it.
        Main main;
        QSignalSpy spy(&main, &Main::signNewestVersion);
        main.requestNewestVersion(server.url());
        QTRY_COMPARE(spy.count(), 1);
        QVERIFY(!main.wMainWindow->isVisible());
        main.run();
        QVERIFY(QTest::qWaitForWindowExposed(main.wMainWindow));
        QVERIFY(main.wMainWindow->btnUpdate->isVisible());
        QCOMPARE(main.wMainWindow->btnUpdate->toolTip(), QStringLiteral("New version: 1.30"));
    }

    void versionCheckDoesNotOutliveMain()
    {
        // A server that accepts and never answers: destroying Main ends the request.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto main = makeMain();
        main->requestNewestVersion(QStringLiteral("http://127.0.0.1:%1/update").arg(silent.serverPort()));
        // Waits until the connection has really been made, so that Main is destroyed with a
        // request under way and not before it has begun.
        QTRY_VERIFY(silent.hasPendingConnections() || silent.waitForNewConnection(50));
        QElapsedTimer t;
        t.start();
        main.reset();
        // Destroying Main must not wait for the answer, which never comes; a second is ample for
        // dropping the request.
        QVERIFY(t.elapsed() < 1000);
        // Keeps the event loop running a little longer, so that a late callback into the destroyed
        // Main would show up inside this test.
        QTest::qWait(50);
    }

    void versionText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("1.24") << "1.24" << true;
        // One number without a dot is a complete version.
        QTest::newRow("3") << "3" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot at end") << "1." << false;
        QTest::newRow("sign") << "-1.2" << false;
        QTest::newRow("blank") << "1 .2" << false;
        // Ten digits in one part are too many, even though 1234567890 would still fit a signed
        // 32-bit integer.
        QTest::newRow("huge part") << "1.1234567890" << false;
        // Seventeen ones and sixteen dots make 33 characters. The parts are harmless, so the
        // refusal is not about their values.
        QTest::newRow("33 characters") << "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1" << false;
    }

    void versionText()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QCOMPARE(Main::isVersionText(text), ok);
    }

    void ultraShowsEveryEditionButton()
    {
        // Replaces the product for the whole process, so it has to be set before Main is built and
        // put back at the end.
        setApp(std::make_unique<Product>(ProductList::Ultra));
        auto main = makeMain();
        WMainWindow *w = main->wMainWindow;
        for (QToolButton *b : {w->btnHome, w->btnFavorites, w->btnImage, w->btnAudio, w->btnVideo, w->btnBook,
                               w->btnPDF, w->btnTool})
            QVERIFY(b->isVisible());
        QCOMPARE(main->btnProducts.size(), 8);
        QCOMPARE(main->btnProducts.at(1).second.product, QStringLiteral("QuilloUltra"));
        QCOMPARE(main->toolSet->curProduct, QStringLiteral("QuilloUltra"));
        // The edition buttons filter by their edition; these test tools carry QuilloTool.
        w->btnTool->click();
        QCOMPARE(main->toolSet->curProduct, QStringLiteral("QuilloTool"));
        QCOMPARE(shownNames(*main).size(), 5);
        w->btnImage->click();
        // The list was filled for QuilloTool, and the one image tool was left out of it then, so
        // the image edition has nothing to show.
        QCOMPARE(w->stackMain->currentWidget(), static_cast<QWidget *>(main->toolSet->pageEmpty));
        // The window goes first, so no Main lives through the change of product on the next line.
        main.reset();
        setApp(std::make_unique<Product>(ProductList::Tool));
    }
};

QTEST_MAIN(TestMain)
#include "tst_main.moc"
