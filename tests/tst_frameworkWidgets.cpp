// The framework's small widgets: status area, add-files dialog, drop stack, start and empty
// pages, search box.
#include "modules/core/log.h"
#include "fakeplatform.h"
#include "widgets/framework/style.h"
#include "widgets/framework/ui.h"
#include "widgets/framework/wProgress.h"
#include "widgets/framework/wStatusArea.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

using Page = WStatusArea::StatusPage;

// Reaches the stack's drop handlers the way the window system would call them.
struct OpenStack : StackTool {
    using StackTool::dragEnterEvent;
    using StackTool::dropEvent;
};

// Each test builds its own widgets on the stack, so what they share is the temporary directory,
// the fake platform and the process-wide theme. Tests that switch to the dark theme set the light
// one again before they end, because later tests start from it. QtTest runs the private slots as
// tests in declaration order, apart from the init, cleanup and _data slots, which it recognises by
// name.
class TestFrameworkWidgets : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Owned by this class; setPlatform() is handed the same pointer. Kept as the concrete type so
    // that resultButtonReveals can read back what was revealed.
    FakePlatform *fake = nullptr;

    // Makes a one-byte file in the temporary directory, truncating one of the same name, and
    // returns its full path. The QFile destructor closes the file on return, so the content is
    // written out before the caller uses the path.
    QString touch(const QString &name)
    {
        const QString path = tmp.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return path;
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        // Unregister first: the other order would leave the platform pointer aimed at a deleted
        // object for a moment.
        setPlatform(nullptr);
        delete fake;
        fake = nullptr;
    }

    // Runs before all tests and their _data slots. A failed check in here makes QtTest skip the
    // tests.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Set before logging and the widgets start, so whatever reads HOME from here on gets the
        // temporary directory instead of the real one.
        qputenv("HOME", tmp.path().toUtf8());
        QDir().mkpath(tmp.filePath(QStringLiteral("log")));
        initLog(tmp.filePath(QStringLiteral("log")));
        fake = new FakePlatform;
        setPlatform(fake);
        registerImageResources();
        Theme::setTheme(Theme::light());
    }

    // ---- status area ---------------------------------------------------------------------

    void statusAreaStartsEmpty()
    {
        WStatusArea area;
        QCOMPARE(area.stackStatus->currentWidget(), area.pageCommon);
        // isHidden() is used because the area is never shown: isVisible() would be false for its
        // children in any case, while isHidden() turns true only on an explicit hide.
        QVERIFY(!area.btnAdd->isHidden() && !area.btnClear->isHidden());
        QCOMPARE(area.barTask->value(), 0);
        QVERIFY(!area.barTask->isTextVisible());
        QVERIFY(area.btnResult->icon().isNull() && area.btnResult->styleSheet().isEmpty());
        QCOMPARE(area.labTask->text(), QStringLiteral("Task is running..."));
        QCOMPARE(area.btnAdd->toolTip(), QStringLiteral("Add file(s)"));
        QCOMPARE(area.btnClear->toolTip(), QStringLiteral("Clear all"));
        QCOMPARE(area.maximumHeight(), 50);
        area.setButtonVisible(WStatusArea::ButtonVisible::Hide);
        QVERIFY(area.btnAdd->isHidden() && area.btnClear->isHidden());
    }

    void statusAreaPages_data()
    {
        // The widget column holds the object name of the page expected on top. An empty text means
        // the page has no result to check. Success and Fail share pageIconText, so only the
        // button's text and style tell them apart.
        QTest::addColumn<Page>("page");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("text");
        QTest::newRow("common") << Page::Common << "pageCommon" << "";
        QTest::newRow("progress") << Page::Progress << "pageProgress" << "";
        QTest::newRow("animate") << Page::Animate << "pageAnimation" << "";
        QTest::newRow("success") << Page::Success << "pageIconText" << "Task accomplished";
        QTest::newRow("fail") << Page::Fail << "pageIconText" << "Task fail";
    }
    void statusAreaPages()
    {
        QFETCH(Page, page);
        QFETCH(QString, widget);
        QFETCH(QString, text);
        WStatusArea area;
        // Paths and progress are filled in first, so that the empty list and the zero checked
        // further down prove that slotSetPage cleared them; on a fresh area those checks would
        // pass anyway.
        area.slotSetOutPaths({QStringLiteral("/x")});
        // The fraction is cut off, not rounded: 37.9 shows as 37, not 38.
        area.slotSetProgress(37.9);
        QCOMPARE(area.barTask->value(), 37);
        area.slotSetPage(page);
        QCOMPARE(area.stackStatus->currentWidget()->objectName(), widget);
        QVERIFY(area.outPaths.isEmpty());
        // The reset holds for every page, Progress included, so a caller has to choose the page
        // first and send values or output paths afterwards.
        QCOMPARE(area.barTask->value(), 0);
        if (!text.isEmpty()) {
            QCOMPARE(area.btnResult->text(), text);
            // An optional with no value never equals one holding a page, so this also proves that
            // a result was recorded.
            QCOMPARE(area.curTpStatus, std::optional<Page>(page));
            QCOMPARE(area.btnResult->styleSheet(), page == Page::Success ? StyleSheet::toolbuttonIconLink()
                                                                         : StyleSheet::toolbuttonIconWarning());
        }
    }

    void resultButtonReveals()
    {
        WStatusArea area;
        area.slotSetPage(Page::Success);
        const QString a = touch(QStringLiteral("r1.txt"));
        const QString b = touch(QStringLiteral("r2.txt"));
        area.slotSetOutPaths({a, b});
        QCOMPARE(area.btnResult->cursor().shape(), Qt::PointingHandCursor);
        // The fake is shared by the whole run, so the test compares against the count at this
        // point rather than against zero.
        const int before = int(fake->revealed().size());
        area.btnResult->click();
        QCOMPARE(int(fake->revealed().size()), before + 1);
        // Both paths arrive in a single reveal call, not in one call per file.
        QCOMPARE(fake->revealed().last().size(), 2);
        // Outputs sent before a page change are gone after it: a click does nothing.
        area.slotSetOutPaths({a});
        area.slotSetPage(Page::Fail);
        area.btnResult->click();
        QCOMPARE(int(fake->revealed().size()), before + 1);
        // The pointing hand stays even though there is nothing left to reveal.
        QCOMPARE(area.btnResult->cursor().shape(), Qt::PointingHandCursor);
    }

    void themeChangeRestylesResult()
    {
        WStatusArea area;
        area.slotSetPage(Page::Success);
        const QString light = area.btnResult->styleSheet();
        Theme::setTheme(Theme::dark());
        // The page moves away from the result before setUI() runs. The button must still be
        // restyled as a success and keep its text, so the restyle can't depend on the page
        // currently shown.
        area.slotSetPage(Page::Common);
        area.setUI();
        QCOMPARE(area.btnResult->styleSheet(), StyleSheet::toolbuttonIconLink());
        QCOMPARE(area.btnResult->text(), QStringLiteral("Task accomplished"));
        Theme::setTheme(Theme::light());
        area.setUI();
        // Compared with the string saved at the start, to show that going to dark and back
        // restores the same style.
        QCOMPARE(area.btnResult->styleSheet(), light);
    }

    // ---- add-files dialog ------------------------------------------------------------------

    void progressDialogCloses_data()
    {
        // Here open says whether the dialog survives the value. 99 and 33.333 leave it up, while
        // 100 and anything above close it.
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("bar");
        QTest::newRow("99") << 99.0 << true << 99;
        QTest::newRow("100") << 100.0 << false << 0;
        QTest::newRow("above") << 150.0 << false << 0;
        QTest::newRow("fraction") << 33.333 << true << 33;
    }
    void progressDialogCloses()
    {
        QFETCH(double, value);
        QFETCH(bool, open);
        QFETCH(int, bar);
        WProgress dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Add file(s)"));
        QVERIFY(!dlg.progressBar->isTextVisible());
        bool stillOpen = false;
        // exec() blocks, so the update is queued beforehand. The zero timer fires once the
        // dialog's own event loop is running, when the dialog is already visible.
        QTimer::singleShot(0, &dlg, [&] {
            dlg.updateValue(QStringLiteral("/some/file.png"), value);
            stillOpen = dlg.isVisible();
            // A value below 100 leaves the dialog up, so a final 100 is sent; without it exec()
            // would not return and the test would hang.
            if (stillOpen)
                dlg.updateValue(QStringLiteral("/some/last.png"), 100);
        });
        dlg.exec();
        QCOMPARE(stillOpen, open);
        if (open)
            QCOMPARE(bar, int(value));
        // In every row the last value sent was at least 100, so this checks that the bar is back
        // at zero for the next add.
        QCOMPARE(dlg.progressBar->value(), 0);
        // The title began as "Add file(s)" and now ends with a file name. Both paths used above
        // end in .png, so the check fits whichever update came last.
        QVERIFY(dlg.windowTitle().endsWith(QLatin1String(".png")));
    }

    // Escape leaves the dialog up; its window's close button hides it and says so, while the
    // end of an add closes it without that signal.
    void progressDialogEscapeAndCloseButton()
    {
        WProgress dlg;
        QSignalSpy byUser(&dlg, &WProgress::closedByUser);
        // Both flags start at the opposite of what is expected, so the checks fail if the lambda
        // never runs.
        bool afterEscape = false, afterClose = true;
        QTimer::singleShot(0, &dlg, [&] {
            QTest::keyClick(&dlg, Qt::Key_Escape);
            afterEscape = dlg.isVisible();
            dlg.close();
            afterClose = dlg.isVisible();
        });
        dlg.exec();
        QVERIFY(afterEscape);
        QVERIFY(!afterClose);
        QCOMPARE(byUser.size(), 1);

        // The same dialog is run a second time, this time ended by the value 100. The spy's count
        // must stay at 1.
        QTimer::singleShot(0, &dlg, [&] { dlg.updateValue(QStringLiteral("done"), 100); });
        dlg.exec();
        QVERIFY(!dlg.isVisible());
        QCOMPARE(byUser.size(), 1);
    }

    // ---- drop stack ------------------------------------------------------------------------

    void dragFiles_data()
    {
        // An empty inExts list lets any file through; an empty expected list means the whole drop
        // is refused.
        QTest::addColumn<QStringList>("inExts");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QStringList>("expected");
        const QString png = touch(QStringLiteral("a.png"));
        const QString caps = touch(QStringLiteral("B.PNG"));
        const QString bare = touch(QStringLiteral("noext"));
        const QString dotted = touch(QStringLiteral(".hidden"));
        const QString txt = touch(QStringLiteral("c.txt"));
        // A directory whose name ends in .png would pass a check of the extension alone, so this
        // row shows that directories are left out for what they are.
        QDir().mkpath(tmp.filePath(QStringLiteral("folder.png")));
        const QString folder = tmp.filePath(QStringLiteral("folder.png"));
        const QStringList pngOnly{QStringLiteral(".png")};
        auto u = [](const QString &p) { return QUrl::fromLocalFile(p); };
        QTest::newRow("folder alone") << pngOnly << QList<QUrl>{u(folder)} << QStringList();
        QTest::newRow("folder and file") << pngOnly << QList<QUrl>{u(folder), u(png)} << QStringList{png};
        // Extensions match regardless of case, and the path comes back with its own spelling.
        QTest::newRow("capital extension") << pngOnly << QList<QUrl>{u(caps)} << QStringList{caps};
        QTest::newRow("other extension") << pngOnly << QList<QUrl>{u(txt)} << QStringList();
        // With no filter, names without an extension and dot files count as files too.
        QTest::newRow("any file") << QStringList() << QList<QUrl>{u(bare), u(dotted), u(txt)}
                                  << QStringList{bare, dotted, txt};
        QTest::newRow("web link") << QStringList() << QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/a.png"))}
                                  << QStringList();
        // Order and repeats are kept: three URLs give three paths, with B.PNG both first and last.
        QTest::newRow("twice, in order") << pngOnly << QList<QUrl>{u(caps), u(png), u(caps)}
                                         << QStringList{caps, png, caps};
        QTest::newRow("missing") << QStringList() << QList<QUrl>{u(tmp.filePath(QStringLiteral("gone.png")))}
                                 << QStringList();
        // A name in Latin-1 from an old archive: kept, so the add can say why it refuses it.
        const QByteArray latin1 = QFile::encodeName(tmp.path()) + "/caf\xe9.png";
        {
            // Opened with the POSIX call so that the raw byte 0xE9 reaches the file system as it
            // is, without a trip through QString.
            const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        // Percent-encoding carries the byte as %E9, and "/" is exempt so that the path separators
        // survive. The expected value is the form QFile::decodeName gives for the same bytes.
        QTest::newRow("name not UTF-8") << pngOnly << QList<QUrl>{QUrl::fromEncoded("file://" + latin1.toPercentEncoding("/"))}
                                        << QStringList{QFile::decodeName(latin1)};
        // No "sub" directory is created, so the path can't be followed as written; the dot parts
        // have to be resolved in the text, giving a.png.
        QTest::newRow("dot parts resolved") << pngOnly << QList<QUrl>{u(tmp.path() + QStringLiteral("/sub/../a.png"))}
                                            << QStringList{png};
    }
    void dragFiles()
    {
        QFETCH(QStringList, inExts);
        QFETCH(QList<QUrl>, urls);
        QFETCH(QStringList, expected);
        OpenStack stack;
        QVERIFY(stack.acceptDrops());
        stack.setInExts(inExts);
        QMimeData mime;
        mime.setUrls(urls);
        // The filter is checked directly first; the enter and drop handlers below must then agree
        // with its result.
        QCOMPARE(stack.drag_files(&mime), expected);

        QSignalSpy drops(&stack, &StackTool::signalDrop);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Cleared beforehand, so that an accepted event can only be the handler's doing.
        enter.setAccepted(false);
        stack.dragEnterEvent(&enter);
        QCOMPARE(enter.isAccepted(), !expected.isEmpty());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        stack.dropEvent(&drop);
        // A drop with nothing usable sends no signal at all, rather than one with an empty list.
        QCOMPARE(drops.size(), expected.isEmpty() ? 0 : 1);
        QCOMPARE(drop.isAccepted(), !expected.isEmpty());
        if (!expected.isEmpty())
            QCOMPARE(drops.at(0).at(0).toStringList(), expected);
    }

    // ---- start and empty pages -----------------------------------------------------------------

    void startAndEmptyPages()
    {
        PageStart start;
        QCOMPARE(start.objectName(), QStringLiteral("pageStart"));
        QCOMPARE(start.labDrop->text(), QStringLiteral("Drop file(s) here"));
        QCOMPARE(start.btnAdd->toolTip(), QStringLiteral("Add file(s)"));
        QCOMPARE(start.btnAdd->iconSize(), QSize(48, 48));
        QCOMPARE(start.btnAdd->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(start.labDrop->styleSheet(), StyleSheet::labelLarge());
        QVERIFY(!start.btnAdd->icon().isNull());
        PageEmpty empty;
        QCOMPARE(empty.objectName(), QStringLiteral("pageEmpty"));
        QCOMPARE(empty.labEmpty->text(), QStringLiteral("Found nothing"));
        QCOMPARE(empty.labEmpty->alignment(), Qt::AlignCenter);

        const QString lightLabel = start.labDrop->styleSheet();
        Theme::setTheme(Theme::dark());
        start.setUI();
        empty.setUI();
        // The second half lets the check pass if both themes happen to give labels the same style.
        QVERIFY(start.labDrop->styleSheet() != lightLabel || StyleSheet::labelLarge() == lightLabel);
        QCOMPARE(empty.labEmpty->styleSheet(), StyleSheet::labelLarge());
        QCOMPARE(start.labDrop->text(), QStringLiteral("Drop file(s) here"));
        Theme::setTheme(Theme::light());

        // A name set before setupUi() is kept and not replaced by "pageStart".
        QWidget named;
        named.setObjectName(QStringLiteral("mine"));
        Ui_pageStart form;
        form.setupUi(&named);
        QCOMPARE(named.objectName(), QStringLiteral("mine"));
    }

    // ---- search box ------------------------------------------------------------------------------

    void searchBox()
    {
        TxtSearch box;
        // The height is fixed before initUI(), which settles the two insets: 20 each at a height
        // of 30.
        box.setMinimumHeight(30);
        box.resize(200, 30);
        box.initUI(QStringLiteral("Search"));
        QCOMPARE(box.size_search, 20);
        QCOMPARE(box.size_clear, 20);
        QVERIFY(box.btnClear->isHidden());
        QCOMPARE(box.styleSheet(), StyleSheet::editSearch(20, 20));
        // Attached after initUI(), so it counts just the typed letter and the clearing, which
        // makes the 2 checked below.
        QSignalSpy changed(&box, &QLineEdit::textChanged);
        QTest::keyClick(&box, Qt::Key_A);
        QVERIFY(!box.btnClear->isHidden());
        QCOMPARE(changed.last().at(0).toString(), QStringLiteral("a"));
        box.btnClear->click();
        QVERIFY(box.text().isEmpty());
        QVERIFY(box.btnClear->isHidden());
        QCOMPARE(changed.size(), 2);
        // Text set from code brings the clear button back just as typing does.
        box.setText(QStringLiteral("code"));
        QVERIFY(!box.btnClear->isHidden());
        box.btnSearch->click();
        QCOMPARE(box.text(), QStringLiteral("code"));
        // Insets stay as computed, whatever the later height.
        box.resize(200, 60);
        // At a height of 60, a fresh calculation here could change the inset; it must still be 20.
        box.setUI();
        QCOMPARE(box.size_search, 20);
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestFrameworkWidgets)
#include "tst_frameworkWidgets.moc"
