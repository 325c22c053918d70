/*
 * Checks the theme, colour, icon and style sheet functions from style.h against fixed values and
 * against what Qt makes of them. Tests switch the theme, which all threads share, with
 * Theme::setTheme() and then read colours, paths or sheets, whose text follows the theme set at
 * the time of the call. Two tables, colorGetters() and sheetCases(), pair names with functions,
 * and the data-driven tests look them up by name or index. Parse complaints are gathered by a
 * message handler installed around a single off-screen paint, while painted results are judged by
 * comparing images or sampling pixels. The image resources must be registered before any icon path
 * resolves, and the theme returns to light after each test.
 */
#include "widgets/framework/style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QResource>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>
#include <atomic>
#include <functional>
#include <thread>

using Getter = QString (*)();

namespace {
// Maps a member's name to its getter, so that test rows can carry plain text and still reach the
// function. colors() and buttonStatesPaint() both look colours up here. A new entry needs a row in
// colors_data() too, because the two sizes are compared there.
const QMap<QString, Getter> &colorGetters()
{
    static const QMap<QString, Getter> m{
        {"background", &Colors::background},
        {"blockBackground", &Colors::blockBackground},
        {"blockForeground", &Colors::blockForeground},
        {"blockForegroundHover", &Colors::blockForegroundHover},
        {"button", &Colors::button},
        {"buttonHover", &Colors::buttonHover},
        {"buttonDisable", &Colors::buttonDisable},
        {"buttonText", &Colors::buttonText},
        {"buttonTextDisable", &Colors::buttonTextDisable},
        {"progress", &Colors::progress},
        {"progressBlock", &Colors::progressBlock},
        {"progressItem", &Colors::progressItem},
        {"icon", &Colors::icon},
        {"iconHover", &Colors::iconHover},
        {"scrollbar", &Colors::scrollbar},
        {"text", &Colors::text},
        {"textLight", &Colors::textLight},
        {"textDisable", &Colors::textDisable},
        {"textButtonHover", &Colors::textButtonHover},
        {"textLink", &Colors::textLink},
        {"menu", &Colors::menu},
        {"menuHover", &Colors::menuHover},
        {"warning", &Colors::warning},
    };
    return m;
}

// One style sheet with a way to read it and a way to build a widget for it.
struct SheetCase
{
    const char *name;
    // A function and not a stored string, because the table is built once while the text depends
    // on the theme set when read() is called.
    std::function<QString()> read;
    // The new widget belongs to the parent passed in, so callers never delete it.
    std::function<QWidget *(QWidget *)> make;   // a widget the sheet is meant for
};

// Turns a widget class into a factory. The lambda states its return type as QWidget * so that each
// class W yields the same signature for SheetCase::make.
template <class W> std::function<QWidget *(QWidget *)> maker()
{
    return [](QWidget *parent) -> QWidget * { return new W(parent); };
}

// Returns the view's own vertical bar, not the view. The sheet is thus set on the bar itself, and
// window() still leads from it through the view to the test's parent widget.
QWidget *makeScrollBar(QWidget *parent)
{
    auto *view = new QListView(parent);
    return view->verticalScrollBar();
}

QWidget *makeNamed(QWidget *parent)
{
    auto *w = new QWidget(parent);
    // Must equal the name in the "#wTarget" selectors of sheetCases(); with another name the sheet
    // would parse but match nothing.
    w->setObjectName(QStringLiteral("wTarget"));
    return w;
}

// The list of sheets shared by the layout and parse tests. It is static and constant, so an index
// stored in a test row, or a reference to an entry, stays good for the whole run.
const QList<SheetCase> &sheetCases()
{
    // Functions that take arguments are wrapped in lambdas that supply them. Called without
    // arguments, widget() and editSearch() leave "%s" in the text, and sheetLayout() rejects any
    // "%".
    static const QList<SheetCase> cases{
        {"widget", [] { return StyleSheet::widget("#wTarget"); }, &makeNamed},
        {"widgetBlock", [] { return StyleSheet::widgetBlock("#wTarget"); }, &makeNamed},
        {"widgetBlockInside", [] { return StyleSheet::widgetBlockInside("#wTarget"); }, &makeNamed},
        {"radiobox", &StyleSheet::radiobox, maker<QRadioButton>()},
        {"checkbox", &StyleSheet::checkbox, maker<QCheckBox>()},
        {"button", &StyleSheet::button, maker<QPushButton>()},
        {"buttonDisable", &StyleSheet::buttonDisable, maker<QPushButton>()},
        {"buttonGrpSelect", &StyleSheet::buttonGrpSelect, maker<QPushButton>()},
        {"buttonGrpNormal", &StyleSheet::buttonGrpNormal, maker<QPushButton>()},
        {"buttonIcon", &StyleSheet::buttonIcon, maker<QPushButton>()},
        {"buttonText", &StyleSheet::buttonText, maker<QPushButton>()},
        {"toolbutton", &StyleSheet::toolbutton, maker<QToolButton>()},
        {"toolbuttonBlock", &StyleSheet::toolbuttonBlock, maker<QToolButton>()},
        {"toolbuttonProduct", &StyleSheet::toolbuttonProduct, maker<QToolButton>()},
        {"toolbuttonProductSelect", &StyleSheet::toolbuttonProductSelect, maker<QToolButton>()},
        {"toolbuttonIcon", &StyleSheet::toolbuttonIcon, maker<QToolButton>()},
        {"toolbuttonIconLink", &StyleSheet::toolbuttonIconLink, maker<QToolButton>()},
        {"toolbuttonIconWarning", &StyleSheet::toolbuttonIconWarning, maker<QToolButton>()},
        {"edit", &StyleSheet::edit, maker<QLineEdit>()},
        {"editDisable", &StyleSheet::editDisable, maker<QLineEdit>()},
        {"editSearch", [] { return StyleSheet::editSearch(30, 30); }, maker<QLineEdit>()},
        {"editTask", &StyleSheet::editTask, maker<QPlainTextEdit>()},
        {"viewSetIcon", &StyleSheet::viewSetIcon, maker<QListView>()},
        {"viewIcon", &StyleSheet::viewIcon, maker<QListView>()},
        {"viewList", &StyleSheet::viewList, maker<QListView>()},
        {"label", &StyleSheet::label, maker<QLabel>()},
        {"labelBlock", &StyleSheet::labelBlock, maker<QLabel>()},
        {"labelBlockBold", &StyleSheet::labelBlockBold, maker<QLabel>()},
        {"labelLarge", &StyleSheet::labelLarge, maker<QLabel>()},
        {"labelWarning", &StyleSheet::labelWarning, maker<QLabel>()},
        {"progressbar", &StyleSheet::progressbar, maker<QProgressBar>()},
        {"scrollbar", &StyleSheet::scrollbar, &makeScrollBar},
        {"scrollArea", &StyleSheet::scrollArea, maker<QScrollArea>()},
        {"menu", &StyleSheet::menu, maker<QMenu>()},
        {"combobox", &StyleSheet::combobox, maker<QComboBox>()},
        {"timeEdit", &StyleSheet::timeEdit, maker<QTimeEdit>()},
        {"timeEditDisable", &StyleSheet::timeEditDisable, maker<QTimeEdit>()},
    };
    return cases;
}

// Collects Qt's complaints about style sheets while a check runs.
QStringList g_sheetWarnings;
// Handler that was active before sheetMessageHandler was installed. The tests use it both to pass
// messages on and to put the old state back.
QtMessageHandler g_previousHandler = nullptr;

// Keeps a copy of messages that mention style sheets and hands every message on, so the normal
// test log loses nothing. The match is on the wording of Qt's messages: if that wording changed,
// sheetsParse() would pass without checking anything, which is what brokenSheetIsNoticed() guards
// against.
void sheetMessageHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (msg.contains(QLatin1String("Could not parse")) || msg.contains(QLatin1String("stylesheet")))
        g_sheetWarnings << msg;
    // The handler can already be called between its installation and the assignment of the
    // returned pointer, so null has to be allowed for.
    if (g_previousHandler)
        g_previousHandler(type, ctx, msg);
}

// Applies the sheet, then polishes and paints (off screen), so that Qt parses it.
void applyAndPaint(QWidget *target, const QString &sheet)
{
    target->setStyleSheet(sheet);
    // The target is usually a child, so the top-level widget is sized and grabbed to have the
    // child painted as part of it. A QMenu is a window of its own and is its own top.
    QWidget *top = target->window();
    top->resize(300, 200);
    // The widget is never shown, so polishing, which normally waits for the first show, is asked
    // for here.
    target->ensurePolished();
    (void)top->grab();
    // Lets events posted by the style change run while the caller's message handler is still in
    // place.
    QCoreApplication::processEvents();
}

QString readText(const QString &path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file;
    // themePairsAreTheSameDrawing() therefore checks for emptiness before it compares.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QSize svgSize(const QString &path)
{
    // An unreadable picture gives QSize(), which is -1 by -1 and so can never equal an expected
    // size.
    QSvgRenderer r(path);
    return r.isValid() ? r.defaultSize() : QSize();
}
} // namespace

// QtTest runs the private slots in the order they are declared, each with its "_data" slot just
// before it. startsLight() must stay the first test, since it looks at the theme before anything
// has changed it.
class TestStyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void startsLight();
    void colors_data();
    void colors();
    void aliasesFollowTheirMember();
    void unknownThemeGivesDarkColumn();
    void themedIconsFollowTheme();
    void fixedIconsIgnoreTheme();
    void everyIconLoads_data();
    void everyIconLoads();
    void themePairsAreTheSameDrawing();
    void spinnerAndMenuPictures();
    void sheetLayout_data();
    void sheetLayout();
    void sheetsParse_data();
    void sheetsParse();
    void brokenSheetIsNoticed();
    void exactTexts();
    void templatesFill();
    void scrollAreaEmbedsScrollbar();
    void sheetsFollowTheme();
    void themeWrittenFromAnotherThread();
    void entriesStoredUncompressed();
    void buttonStatesPaint_data();
    void buttonStatesPaint();
    void indicatorsPaintTheirIcons();
};

void TestStyle::initTestCase()
{
    // Runs once ahead of all tests and their data slots; without it the ":/light/" and ":/dark/"
    // paths would not be found.
    registerImageResources();
}

// Runs after every test function and every data row, even when a failed check returned early.
// Tests such as exactTexts() and sheetsFollowTheme() count on it, as they read light values
// without setting the theme.
void TestStyle::cleanup()
{
    Theme::setTheme(Theme::light());
}

void TestStyle::startsLight()
{
    // Runs first: nothing has set the theme yet.
    QCOMPARE(Theme::theme(), QStringLiteral("light"));
    QCOMPARE(Colors::background(), QStringLiteral("#F3F9FE"));
    QCOMPARE(Theme::light(), QStringLiteral("light"));
    QCOMPARE(Theme::dark(), QStringLiteral("dark"));
}

void TestStyle::colors_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    // Columns are the member name, the light value and the dark value. Values are upper case
    // because the comparison is exact.
    const char *rows[][3] = {
        {"background", "#F3F9FE", "#20252B"},      {"blockBackground", "#E6F3FD", "#161C25"},
        {"blockForeground", "#FFFFFF", "#2C3035"}, {"blockForegroundHover", "#F5F5F5", "#282B2F"},
        {"button", "#005FB8", "#7DCAFA"},          {"buttonHover", "#196FBF", "#76BBE5"},
        {"buttonDisable", "#3592E9", "#86B0CA"},   {"buttonText", "#FFFFFF", "#000000"},
        {"buttonTextDisable", "#CEE7FF", "#3F5767"}, {"progress", "#D5D5D6", "#3F4246"},
        {"progressBlock", "#196FBF", "#76BBE5"},   {"progressItem", "#BDE0FF", "#1C5476"},
        {"icon", "#222425", "#FFFFFF"},            {"iconHover", "#D5D5D6", "#3F4246"},
        {"scrollbar", "#D5D5D6", "#3F4246"},       {"text", "#222425", "#FFFFFF"},
        {"textLight", "#606367", "#B2B4B8"},       {"textDisable", "#B0B0B7", "#54575B"},
        {"textButtonHover", "#BDE0FF", "#2C3035"}, {"textLink", "#005FB8", "#7DCAFA"},
        {"menu", "#FFFFFF", "#282B2F"},            {"menuHover", "#F5F5F5", "#2C3035"},
        {"warning", "#E76F51", "#E76F51"},
    };
    for (auto &r : rows)
        QTest::newRow(r[0]) << r[0] << r[1] << r[2];
    // Catches a getter added to the map without a row here; both hold 23 entries now. The opposite
    // slip, a row whose name is not in the map, is caught by QVERIFY(get) in colors().
    QCOMPARE(colorGetters().size(), int(std::size(rows)));
}

void TestStyle::colors()
{
    QFETCH(QString, member);
    QFETCH(QString, light);
    QFETCH(QString, dark);
    // value() gives a null function pointer for an unknown name, so it is checked before the call.
    const Getter get = colorGetters().value(member);
    QVERIFY(get);
    // Dark is read first and light second, which shows that the getter follows a switch in both
    // directions.
    Theme::setTheme(Theme::dark());
    QCOMPARE(get(), dark);
    Theme::setTheme(Theme::light());
    QCOMPARE(get(), light);
}

// These pairs must agree in both themes, for example progressBlock and buttonHover are #196FBF in
// light and #76BBE5 in dark. Colours that match in one theme only are not listed: menuHover and
// textButtonHover are both #2C3035 in dark but differ in light.
void TestStyle::aliasesFollowTheirMember()
{
    for (const QString &t : {Theme::light(), Theme::dark()}) {
        Theme::setTheme(t);
        QCOMPARE(Colors::progressBlock(), Colors::buttonHover());
        QCOMPARE(Colors::iconHover(), Colors::progress());
        QCOMPARE(Colors::scrollbar(), Colors::progress());
        QCOMPARE(Colors::text(), Colors::icon());
        QCOMPARE(Colors::textLink(), Colors::button());
    }
}

void TestStyle::unknownThemeGivesDarkColumn()
{
    Theme::setTheme(QStringLiteral("auto"));
    QCOMPARE(Colors::background(), QStringLiteral("#20252B"));
    QCOMPARE(Colors::text(), QStringLiteral("#FFFFFF"));
    // The icons go with the colours, never to a folder that does not exist.
    QCOMPARE(Icons::home(), QStringLiteral(":/dark/home.svg"));
    // The unknown name is not kept: after setTheme("auto") the theme reads back as "dark", so code
    // that compares theme() with the two known names still works.
    QCOMPARE(Theme::theme(), QStringLiteral("dark"));
}

void TestStyle::themedIconsFollowTheme()
{
    Theme::setTheme(Theme::dark());
    // Kept across the switch below to show that a path already handed out does not change with the
    // theme; only a new call gives the new folder.
    const QString held = Icons::home();
    QCOMPARE(held, QStringLiteral(":/dark/home.svg"));
    Theme::setTheme(Theme::light());
    QCOMPARE(Icons::home(), QStringLiteral(":/light/home.svg"));
    QCOMPARE(held, QStringLiteral(":/dark/home.svg"));
    // The function carries an underscore because delete is a C++ keyword; the file name has none.
    QCOMPARE(Icons::delete_(), QStringLiteral(":/light/delete.svg"));
    QCOMPARE(Icons::themedNames().size(), 29);
}

void TestStyle::fixedIconsIgnoreTheme()
{
    // Taken in light and compared with the list read in dark, so both the paths and their order
    // must be free of the theme.
    const QStringList light = Icons::fixedPaths();
    Theme::setTheme(Theme::dark());
    QCOMPARE(Icons::fixedPaths(), light);
    QCOMPARE(Icons::quilloTool(), QStringLiteral(":quilloTool.svg"));
    QCOMPARE(Icons::process(), QStringLiteral(":process.gif"));
    QCOMPARE(light.size(), 14);
}

// Makes one row for each picture and theme, with the path itself as the row's name, so a failure
// tells which file is at fault.
void TestStyle::everyIconLoads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    for (const QString &theme : {Theme::light(), Theme::dark()}) {
        // Must come before Icons::themed(), which puts the current theme's folder into the path.
        Theme::setTheme(theme);
        for (const QString &name : Icons::themedNames()) {
            // Most drawings are 64 by 64; the exceptions below are part of what is tested, so a
            // redrawn icon of another size needs a change here.
            QSize s(64, 64);
            if (name == QLatin1String("menu"))
                s = QSize(48, 48);
            else if (name == QLatin1String("cover"))
                s = QSize(64, 78);
            const QString path = Icons::themed(name);
            QTest::newRow(qPrintable(path)) << path << s;
        }
    }
    // cleanup() does not run after a data slot, so the theme is put back by hand.
    Theme::setTheme(Theme::light());
    for (const QString &path : Icons::fixedPaths()) {
        // The expected sizes are read with an SVG renderer, which cannot read a GIF.
        // spinnerAndMenuPictures() checks the spinner.
        if (path.endsWith(QLatin1String(".gif")))
            continue;
        const QSize s = path.startsWith(QLatin1String(":quillo")) ? QSize(84, 84) : QSize(64, 64);
        QTest::newRow(qPrintable(path)) << path << s;
    }
}

void TestStyle::everyIconLoads()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // Checked first so that a missing resource is reported by its path and not as a size mismatch.
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QCOMPARE(svgSize(path), size);
    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    QVERIFY(!icon.pixmap(32, 32).isNull());
}

// Builds the expected dark file from the light one by swapping its ink colour and then compares
// the whole text. An edit to one drawing must therefore be made in the other as well, down to
// white space.
void TestStyle::themePairsAreTheSameDrawing()
{
    for (const QString &name : Icons::themedNames()) {
        const QString light = readText(":/light/" + name + ".svg");
        const QString dark = readText(":/dark/" + name + ".svg");
        QVERIFY(!light.isEmpty() && !dark.isEmpty());
        QString ink = QStringLiteral("#222425");
        if (name == QLatin1String("checkboxPartial"))
            ink = QStringLiteral("#000000");
        QString expected = light;
        // This icon is drawn in the button colour, so #005FB8 becomes #7DCAFA, the same pair as
        // Colors::button() in light and dark.
        if (name == QLatin1String("taskSuccess")) {
            QVERIFY(light.contains("#005FB8"));
            expected.replace("#005FB8", "#7DCAFA");
        } else {
            // Without this check, two identical files that lack the ink would pass, because the
            // replacement would change nothing.
            QVERIFY2(light.contains(ink), qPrintable(name));
            expected.replace(ink, "#FFFFFF");
        }
        QCOMPARE(dark, expected);
    }
    // Logos: brand square with the glyph in the light background colour.
    const QString logo = readText(Icons::quilloTool());
    QVERIFY(logo.contains("#005FB8") && logo.contains("#F3F9FE"));
    QVERIFY(readText(Icons::star()).contains("stroke=\"#E76F51\""));
}

void TestStyle::spinnerAndMenuPictures()
{
    QImageReader gif(Icons::process());
    QVERIFY(gif.canRead());
    QCOMPARE(gif.size(), QSize(64, 64));
    QCOMPARE(gif.imageCount(), 9);
    QCOMPARE(gif.loopCount(), -1);   // for ever
    // Opened a second time through QMovie, which must arrive at the same frame count as the
    // reader.
    QMovie movie(Icons::process());
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), 9);

    const struct { const char *path; QSize size; } pics[] = {
        {":menuClassic.png", QSize(291, 307)},
        {":menuModern.png", QSize(266, 447)},
    };
    for (const auto &p : pics) {
        QImage img(QString::fromLatin1(p.path));
        QVERIFY2(!img.isNull(), p.path);
        QCOMPARE(img.size(), p.size);
        QVERIFY(!img.hasAlphaChannel());
    }
    // Root entries resolve with or without the slash after the colon.
    QVERIFY(QFile::exists(":/quilloTool.svg"));
}

void TestStyle::sheetLayout_data()
{
    // The row carries an index because SheetCase is not registered as a meta type and so cannot be
    // a column itself.
    QTest::addColumn<int>("index");
    for (int i = 0; i < sheetCases().size(); ++i)
        QTest::newRow(sheetCases().at(i).name) << i;
}

// Checks the frame that the sheets share: a line break first, a closing brace as the last visible
// character, and four spaces at the end. scrollAreaEmbedsScrollbar() shows why the ends matter,
// since one sheet is pasted into another as it stands.
void TestStyle::sheetLayout()
{
    QFETCH(int, index);
    const SheetCase &c = sheetCases().at(index);
    for (const QString &theme : {Theme::light(), Theme::dark()}) {
        Theme::setTheme(theme);
        const QString s = c.read();
        QVERIFY(s.startsWith('\n'));
        QVERIFY(s.endsWith(QLatin1String("    ")));
        QVERIFY(s.trimmed().endsWith('}'));
        // A "%" left in the text would mean a placeholder that was never filled.
        QVERIFY2(!s.contains('%'), c.name);
        // Every colour is "#" and six upper-case hexadecimal digits.
        static const QRegularExpression colour(QStringLiteral("#[0-9A-Fa-f]{6}\\b"));
        auto it = colour.globalMatch(s);
        while (it.hasNext()) {
            // The pattern takes lower-case digits too, so that such a colour is found and then
            // fails the comparison; #e76f51 would be reported against #E76F51. A selector such as
            // #wTarget is not matched, as "w" is no hexadecimal digit.
            const QString m = it.next().captured();
            QCOMPARE(m, m.toUpper());
        }
        // Icon paths point into the current theme's folder.
        if (s.contains(QLatin1String("url(")))
            QVERIFY(s.contains(QLatin1String("url(:/") + theme + QLatin1Char('/')));
    }
}

void TestStyle::sheetsParse_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("theme");
    for (int i = 0; i < sheetCases().size(); ++i) {
        // Each sheet is parsed once for each theme, with row names such as "button/dark".
        for (const QString &t : {Theme::light(), Theme::dark()})
            QTest::newRow(qPrintable(QString::fromLatin1(sheetCases().at(i).name) + '/' + t)) << i << t;
    }
}

void TestStyle::sheetsParse()
{
    QFETCH(int, index);
    QFETCH(QString, theme);
    Theme::setTheme(theme);
    const SheetCase &c = sheetCases().at(index);
    // Lives on the stack and owns the target, so the widgets are gone before the next row starts.
    QWidget parent;
    QWidget *target = c.make(&parent);
    // The list is global and would otherwise still hold messages from an earlier row.
    g_sheetWarnings.clear();
    g_previousHandler = qInstallMessageHandler(sheetMessageHandler);
    applyAndPaint(target, c.read());
    // The old handler goes back before the check, because a failing QVERIFY2 returns at once and
    // would leave the collecting handler installed for later tests.
    qInstallMessageHandler(g_previousHandler);
    QVERIFY2(g_sheetWarnings.isEmpty(), qPrintable(g_sheetWarnings.join('\n')));
}

void TestStyle::brokenSheetIsNoticed()
{
    // The parse check above is only worth something if Qt does complain here.
    QWidget parent;
    auto *b = new QPushButton(&parent);
    g_sheetWarnings.clear();
    g_previousHandler = qInstallMessageHandler(sheetMessageHandler);
    // The closing brace is missing on purpose. The text goes through the same handler and paint
    // steps as the real sheets.
    applyAndPaint(b, QStringLiteral("QPushButton { color: red; "));
    qInstallMessageHandler(g_previousHandler);
    QVERIFY(!g_sheetWarnings.isEmpty());
}

// Pins some sheets character by character, in the light theme that cleanup() leaves behind. Any
// change of spacing in these texts shows up here.
void TestStyle::exactTexts()
{
    QCOMPARE(StyleSheet::button(),
             QStringLiteral("\n    QPushButton {\n        border: 0;\n        border-radius: 5px;\n"
                            "        color: #FFFFFF;\n        background-color: #005FB8;\n    }\n\n"
                            "    QPushButton::hover {\n        background-color: #196FBF;\n    }\n\n"
                            "    QPushButton::pressed {\n        background-color: #005FB8;\n    }\n    "));
    // toolbutton is stored without the empty line after its first rule.
    QCOMPARE(StyleSheet::toolbutton(),
             QStringLiteral("\n    QToolButton {\n        border: 0;\n        border-radius: 5px;\n"
                            "        color: #222425;\n    }\n"
                            "    QToolButton::hover {\n        background: #D5D5D6;\n    }\n\n"
                            "    QToolButton::pressed {\n        padding: 0;\n    }\n    "));
    // The two sheets may differ in line breaks and spaces only. remove() works in place, so each
    // side is wrapped in a QString of its own.
    QCOMPARE(QString(StyleSheet::toolbuttonBlock()).remove('\n').remove(' '),
             QString(StyleSheet::toolbutton()).remove('\n').remove(' '));
    QCOMPARE(StyleSheet::label(), StyleSheet::labelBlock());
    // Without arguments the paddings stay as "%spx" placeholders; templatesFill() covers the call
    // with numbers.
    QCOMPARE(StyleSheet::editSearch(),
             QStringLiteral("\n    QLineEdit {\n        padding-left: %spx;\n        padding-right: %spx;\n"
                            "        border-radius:5px;\n        background: #FFFFFF;\n        color: #222425;\n"
                            "    }\n    "));
    // The space before the line break belongs to the stored text, so an editor that trims trailing
    // spaces would break this check.
    QVERIFY(StyleSheet::timeEdit().contains(QLatin1String("        width: 16px; \n")));
    QVERIFY(StyleSheet::checkbox().contains(QLatin1String("QCheckBox::indicator::unchecked {")));
    QVERIFY(StyleSheet::checkbox().contains(QLatin1String("QCheckBox::indicator:indeterminate {")));
    QVERIFY(StyleSheet::scrollbar().contains(
        QLatin1String("        background: #D5D5D6;\n        border:2px solid transparent;\n"
                      "        border-radius:5px;\n        min-height: 60px;\n")));

    // Editable and read-only forms differ only in their text colour.
    QCOMPARE(QString(StyleSheet::timeEditDisable()).replace(Colors::textDisable(), Colors::text()),
             StyleSheet::timeEdit());
    // In light this turns #B0B0B7 into #222425, after which the two texts must be equal.
    QCOMPARE(QString(StyleSheet::editDisable()).replace(Colors::textDisable(), Colors::text()),
             StyleSheet::edit());
}

// Placeholders are filled from left to right in one pass. In the last check, "%s|%s" with "%s" and
// "b" gives "%s|b"; searching again from the start after each value would give "b|%s".
void TestStyle::templatesFill()
{
    QCOMPARE(StyleSheet::widget(), QStringLiteral("\n    %s {\n        background: #F3F9FE;\n    }\n    "));
    QCOMPARE(StyleSheet::widget("#wMainWindow"),
             QStringLiteral("\n    #wMainWindow {\n        background: #F3F9FE;\n    }\n    "));
    QCOMPARE(StyleSheet::widgetBlock("#wBar"),
             QStringLiteral("\n    #wBar {\n        background: #E6F3FD;\n        border-radius: 5px;\n    }\n    "));
    // Two different numbers are used so that swapped paddings would be noticed: 12 is the left one
    // and 34 the right one.
    const QString search = StyleSheet::editSearch(12, 34);
    QVERIFY(search.contains(QLatin1String("padding-left: 12px;")));
    QVERIFY(search.contains(QLatin1String("padding-right: 34px;")));
    QVERIFY(!search.contains('%'));
    // A filled value that itself holds "%s" is not filled again.
    QCOMPARE(StyleSheet::fill(QStringLiteral("%s|%s"), {QStringLiteral("%s"), QStringLiteral("b")}),
             QStringLiteral("%s|b"));
}

// The scroll bar sheet is embedded unchanged, with its own leading line break and trailing spaces,
// so the area's sheet follows any change to scrollbar() in either theme.
void TestStyle::scrollAreaEmbedsScrollbar()
{
    for (const QString &t : {Theme::light(), Theme::dark()}) {
        Theme::setTheme(t);
        QCOMPARE(StyleSheet::scrollArea(),
                 QStringLiteral("\n    QFrame {\n        border: 0;\n    }\n\n    ") + StyleSheet::scrollbar()
                     + QStringLiteral("\n    "));
    }
}

void TestStyle::sheetsFollowTheme()
{
    const QString lightButton = StyleSheet::button();
    const QString lightRadio = StyleSheet::radiobox();
    Theme::setTheme(Theme::dark());
    const QString darkButton = StyleSheet::button();
    QVERIFY(lightButton != darkButton);
    QString mapped = lightButton;
    // Maps text, hover and button colour from light to dark. No new value is also a value still to
    // be replaced, so the chained steps do not disturb each other.
    mapped.replace("#FFFFFF", "#000000").replace("#196FBF", "#76BBE5").replace("#005FB8", "#7DCAFA");
    QCOMPARE(darkButton, mapped);
    QVERIFY(lightRadio.contains("url(:/light/radiobox.svg)"));
    QVERIFY(StyleSheet::radiobox().contains("url(:/dark/radioboxOn.svg)"));
    // Apart from the folder and the ink colour, the light and dark radio button sheets must be the
    // same text.
    QCOMPARE(QString(lightRadio).replace(":/light/", ":/dark/").replace("#222425", "#FFFFFF"),
             StyleSheet::radiobox());
    QVERIFY(StyleSheet::combobox().contains("QComboBox::down-arrow {\n        image: url(:/dark/arrowDown.svg);"));
    QVERIFY(StyleSheet::combobox().contains("QComboBox::down-arrow:on {\n        image: url(:/dark/arrowUp.svg);"));
}

// One thread keeps switching the theme while this one reads. Every string read must belong wholly
// to one of the two themes; a path and a colour from the same pass may come from different themes,
// so each is judged alone.
void TestStyle::themeWrittenFromAnotherThread()
{
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        bool dark = false;
        while (!stop.load()) {
            Theme::setTheme(dark ? Theme::dark() : Theme::light());
            dark = !dark;
        }
    });
    // Failures are counted and compared after the join. A QVERIFY inside the loop would return on
    // failure with the thread still joinable, and destroying such a std::thread ends the program.
    int bad = 0;
    for (int i = 0; i < 20000; ++i) {
        const QString p = Icons::home();
        if (p != QLatin1String(":/light/home.svg") && p != QLatin1String(":/dark/home.svg"))
            ++bad;
        const QString c = Colors::background();
        if (c != QLatin1String("#F3F9FE") && c != QLatin1String("#20252B"))
            ++bad;
    }
    // Has to be set before join(), since the writer loops until it sees the flag.
    stop = true;
    writer.join();
    QCOMPARE(bad, 0);
}

void TestStyle::entriesStoredUncompressed()
{
    QStringList paths = Icons::fixedPaths();
    for (const QString &t : {Theme::light(), Theme::dark()}) {
        for (const QString &n : Icons::themedNames())
            paths << ":/" + t + "/" + n + ".svg";
    }
    paths << ":menuClassic.png" << ":menuModern.png";
    // 14 fixed paths, 29 names in 2 themes and 2 menu pictures make 14 + 58 + 2 = 74.
    QCOMPARE(paths.size(), 74);
    for (const QString &p : paths) {
        const QResource r(p);
        QVERIFY2(r.isValid(), qPrintable(p));
        QCOMPARE(r.compressionAlgorithm(), QResource::NoCompression);
    }
}

namespace {
// Travels through the test rows as an int and is cast back in buttonStatesPaint().
enum class State { Rest, Hover, Pressed };

// Paints `button` with `sheet` in the given state onto a ground of `ground`, through the
// widget's style, so the state is exactly the one asked for.
QImage paintButton(QAbstractButton *button, const QString &sheet, State state, const QColor &ground)
{
    button->setStyleSheet(sheet);
    button->ensurePolished();
    QImage img(120, 40, QImage::Format_ARGB32);
    // Filled before painting, so wherever the sheet paints no background the ground colour is left
    // to be sampled.
    img.fill(ground);
    QPainter painter(&img);
    QStyle::State st = QStyle::State_Enabled;
    if (state == State::Hover)
        st |= QStyle::State_MouseOver;
    // Raised and sunken exclude each other, and a pressed button is painted without the mouse-over
    // flag, so only the pressed rule applies.
    st |= state == State::Pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    // A tool button is drawn as a complex control with its own option type; anything else is drawn
    // as a push button.
    if (auto *tool = qobject_cast<QToolButton *>(button)) {
        QStyleOptionToolButton o;
        o.initFrom(tool);
        // initFrom() copies the rectangle and state of the hidden widget, so both must be
        // overwritten after it and not before. The drawing then fills the image whatever size the
        // widget has.
        o.rect = img.rect();
        o.state = st;
        o.subControls = QStyle::SC_ToolButton;
        o.activeSubControls = state == State::Pressed ? QStyle::SC_ToolButton : QStyle::SC_None;
        tool->style()->drawComplexControl(QStyle::CC_ToolButton, &o, &painter, tool);
    } else {
        QStyleOptionButton o;
        o.initFrom(button);
        o.rect = img.rect();
        o.state = st;
        button->style()->drawControl(QStyle::CE_PushButton, &o, &painter, button);
    }
    return img;
}

// QColor::name() gives lower-case digits, while the Colors getters use upper case.
QString colourName(const QImage &img, QPoint p) { return img.pixelColor(p).name().toUpper(); }
} // namespace

void TestStyle::buttonStatesPaint_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<bool>("tool");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QPoint>("sample");
    QTest::addColumn<QString>("expected");   // a Colors member, or "parent"

    // Points in the 120 by 40 image of paintButton(): one inside the upper part of the face, and
    // one on the last pixel row, 39, where the product buttons show their bottom line.
    const QPoint inside(60, 8), bottom(60, 39);
    for (const QString &t : {Theme::light(), Theme::dark()}) {
        // Added to each row name so that the light and dark rows can be told apart.
        const QByteArray tag = t.toLatin1();
        QTest::newRow("button rest " + tag) << "button" << false << int(State::Rest) << t << inside << "button";
        QTest::newRow("button hover " + tag) << "button" << false << int(State::Hover) << t << inside << "buttonHover";
        QTest::newRow("button pressed " + tag) << "button" << false << int(State::Pressed) << t << inside << "button";
        // Nothing is painted at rest, so the ground must show through.
        QTest::newRow("grpNormal rest " + tag) << "buttonGrpNormal" << false << int(State::Rest) << t << inside << "parent";
        QTest::newRow("grpNormal hover " + tag)
            << "buttonGrpNormal" << false << int(State::Hover) << t << inside << "textButtonHover";
        QTest::newRow("grpNormal pressed " + tag)
            << "buttonGrpNormal" << false << int(State::Pressed) << t << inside << "textButtonHover";
        QTest::newRow("grpSelect rest " + tag)
            << "buttonGrpSelect" << false << int(State::Rest) << t << inside << "textButtonHover";
        QTest::newRow("product rest " + tag)
            << "toolbuttonProduct" << true << int(State::Rest) << t << bottom << "blockBackground";
        QTest::newRow("product hover " + tag) << "toolbuttonProduct" << true << int(State::Hover) << t << bottom << "text";
        QTest::newRow("productSelect rest " + tag)
            << "toolbuttonProductSelect" << true << int(State::Rest) << t << bottom << "text";
        QTest::newRow("productSelect hover " + tag)
            << "toolbuttonProductSelect" << true << int(State::Hover) << t << bottom << "text";
        QTest::newRow("toolbutton hover " + tag) << "toolbutton" << true << int(State::Hover) << t << inside << "iconHover";
        QTest::newRow("toolbuttonBlock hover " + tag)
            << "toolbuttonBlock" << true << int(State::Hover) << t << inside << "iconHover";
    }
}

void TestStyle::buttonStatesPaint()
{
    QFETCH(QString, sheet);
    QFETCH(bool, tool);
    QFETCH(int, state);
    QFETCH(QString, theme);
    QFETCH(QPoint, sample);
    QFETCH(QString, expected);
    Theme::setTheme(theme);

    // Each sheet name used in buttonStatesPaint_data() needs an entry here, since value() would
    // return an empty function for a missing one and calling that throws.
    const QMap<QString, std::function<QString()>> sheets{
        {"button", &StyleSheet::button},
        {"buttonGrpNormal", &StyleSheet::buttonGrpNormal},
        {"buttonGrpSelect", &StyleSheet::buttonGrpSelect},
        {"toolbuttonProduct", &StyleSheet::toolbuttonProduct},
        {"toolbuttonProductSelect", &StyleSheet::toolbuttonProductSelect},
        {"toolbutton", &StyleSheet::toolbutton},
        {"toolbuttonBlock", &StyleSheet::toolbuttonBlock},
    };
    // A colour that appears in neither theme, so it cannot be mistaken for one painted by a sheet.
    const QString parentColour = QStringLiteral("#123456");
    QWidget parent;
    QAbstractButton *b = tool ? static_cast<QAbstractButton *>(new QToolButton(&parent))
                              : static_cast<QAbstractButton *>(new QPushButton(&parent));
    const QImage img = paintButton(b, sheets.value(sheet)(), State(state), QColor(parentColour));
    // The expected colour is stored as a name and looked up only now, after the theme has been
    // set.
    const QString want = expected == QLatin1String("parent") ? parentColour : colorGetters().value(expected)();
    QCOMPARE(colourName(img, sample), want);
}

void TestStyle::indicatorsPaintTheirIcons()
{
    // The indicator rules name their states with "::"; they must still pick the right picture.
    for (const QString &t : {Theme::light(), Theme::dark()}) {
        Theme::setTheme(t);
        QWidget parent;
        auto *box = new QCheckBox(&parent);
        box->setTristate(true);
        box->setStyleSheet(StyleSheet::checkbox());
        box->resize(24, 24);
        // Sets the state and takes the picture in one step, always on the same box and size, so
        // that the images differ only by their indicator.
        auto grabAs = [&](Qt::CheckState s) {
            box->setCheckState(s);
            return box->grab().toImage();
        };
        const QImage off = grabAs(Qt::Unchecked), on = grabAs(Qt::Checked), part = grabAs(Qt::PartiallyChecked);
        QVERIFY(off != on);
        QVERIFY(on != part);
        QVERIFY(off != part);
        // The pictures are drawn in the theme's ink.
        auto hasInk = [](const QImage &img) {
            // One pixel of exactly Colors::text() is enough. Blended edge pixels do not count, so
            // the drawing needs some fully covered pixels at this size.
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixelColor(x, y).name().toUpper() == Colors::text())
                        return true;
            return false;
        };
        QVERIFY(hasInk(off) && hasInk(on));

        auto *radio = new QRadioButton(&parent);
        radio->setStyleSheet(StyleSheet::radiobox());
        radio->resize(24, 24);
        // Taken before setChecked(), as the check below compares the two states of the same
        // button.
        const QImage rOff = radio->grab().toImage();
        radio->setChecked(true);
        QVERIFY(radio->grab().toImage() != rOff);
    }
}

// Supplies main() with the application object that the widgets need. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestStyle)
#include "tst_style.moc"
