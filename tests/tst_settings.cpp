/*
 * Runs the settings dialog through Qt Test against a fake platform and a temporary home folder,
 * checking its form, its look, what it stores in the profile and which URLs it hands to the
 * platform. The profile, the applied Theme and the fake platform are shared by the whole run, so
 * the environment is built once and the values the tests change are put back before each of them.
 * A test that needs other values stores them before it constructs its dialog, then clicks real
 * widgets and compares the dialog, the profile and the fake afterwards. Tests of the folder
 * chooser must schedule their reaction before the click that opens it, because that click returns
 * only when the chooser has closed.
 */
#include "widgets/framework/wSettings.h"

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "modules/core/functions.h"
#include "widgets/framework/widgetHelpers.h"
#include "fakeplatform.h"
#include "products.h"
#include "testenv.h"
#include "widgets/framework/style.h"

namespace {
// Runs `act` on the folder chooser once it is up (it runs modally, so the test waits for it).
void onFolderDialog(std::function<void(QFileDialog *)> act)
{
    // The timer has to be started before the click that opens the chooser: the click then blocks
    // in the chooser's own event loop, and that loop delivers these ticks.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // With no modal widget up, or one of another kind, the cast gives null and the next tick,
        // 20 ms later, tries again.
        if (auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            // Stopped before `act` runs, so an event loop entered inside `act` cannot bring a
            // second call. Deletion is deferred because this lambda, with its copy of `act`,
            // belongs to the timer's own connection and is still executing.
            timer->stop();
            timer->deleteLater();
            act(dlg);
        }
    });
    timer->start();
}

// Presses near the left edge at half height, for example at (5, 15) on a button 30 high. A radio
// button reacts only over its indicator and label, so the centre of one stretched by a layout
// could miss.
void click(QAbstractButton *b)
{
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, b->height() / 2));
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot with a `_data` partner
// runs once for each row of that table, and init() comes before every such run, so rows start from
// the same state too.
class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void formAsBuilt();
    void formKeepsObjectName();
    void construction();
    void storedThemeChecksItsButton_data();
    void storedThemeChecksItsButton();
    void appearanceClicks_data();
    void appearanceClicks();
    void restyledThroughSignal();
    void sideButtonsMoveSelection();
    void aboutTable();
    void aboutLinksGoToPlatform();
    void openOutputUsesFileUrl();
    void changeOutputCancelled();
    void changeOutputChosen();
    void longOutputPathStaysNarrow();
    void lookInBothThemes_data();
    void lookInBothThemes();

private:
    // Members are destroyed in reverse order, so the folder, declared first, outlives the others.
    QTemporaryDir m_tmp;
    testenv::EnvScope m_env;
    // Registered globally by pointer for the whole run, so it has to stay alive until
    // cleanupTestCase() unregisters it.
    FakePlatform m_platform;
    QString m_home;
    QString m_docs;
};

void TestSettings::initTestCase()
{
    // A failed check in this function makes Qt Test skip all the tests, so none of them runs on a
    // half-built environment.
    QVERIFY(m_tmp.isValid());
    const QString root = m_tmp.path();
    m_home = root + "/home";
    m_docs = root + "/home/Documents";
    // mkpath also creates missing parents, so this one call makes m_home as well.
    QVERIFY(QDir().mkpath(m_docs));
    QVERIFY(QDir().mkpath(root + "/local"));
    // Nothing of the machine's own home is touched.
    testenv::useFakeHome(m_env, root);
    m_env.set("HOME", m_home);
    m_env.set("XDG_CACHE_HOME", root + "/cache");

    // The fake platform keeps variables of its own beside the process environment set above; both
    // point into the same temporary root.
    m_platform.setEnv("LOCALAPPDATA", root + "/local");
    m_platform.setEnv("USERPROFILE", m_home);
    // The key is created before the value is written into it; the value names m_docs as the
    // personal folder.
    QCOMPARE(m_platform.regCreateKey(RegPaths::shellFolders), RegResult::Ok);
    QCOMPARE(m_platform.regSetValue(RegPaths::shellFolders, RegPaths::personal, RegValue::string(m_docs)),
             RegResult::Ok);
    // Installed before the product and the profile are created, so that platform lookups made
    // while setting them up reach the fake.
    setPlatform(&m_platform);

    setApp(std::make_unique<Product>(ProductList::Tool));
    createProfile(APP());
    QVERIFY(hasProfile());
    registerImageResources();
}

void TestSettings::init()
{
    m_platform.setSystemTheme(QString());
    // The stored choice and the applied theme are separate states, so both are reset. Tests that
    // expect the light link colour #005FB8 without setting a theme rely on this.
    PROFILE().setValue("theme", "auto");
    PROFILE().setValue("outputPath", APP().outputPath());
    Theme::setTheme(Theme::light());
}

void TestSettings::cleanupTestCase()
{
    // The fake is a member of this object, so the global pointer would dangle once the object is
    // gone.
    setPlatform(nullptr);
}

// Sets the form up on a bare QDialog to pin the values it has before WSettings changes them: 492 x
// 439 and "Dialog" here, against 600 x 400 and "Settings" in construction().
void TestSettings::formAsBuilt()
{
    QDialog dlg;
    Ui_wSettings ui;
    ui.setupUi(&dlg);
    QCOMPARE(dlg.objectName(), QStringLiteral("wSettings"));
    QCOMPARE(dlg.size(), QSize(492, 439));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(ui.btnGeneral->text(), QStringLiteral("General"));
    QCOMPARE(ui.btnAbout->text(), QStringLiteral("About"));
    QCOMPARE(ui.stackSettings->currentWidget(), ui.pageGeneral);
    QCOMPARE(ui.stackSettings->indexOf(ui.pageAbout), 1);
    QCOMPARE(ui.areaGeneral->widget(), ui.scrollAreaGeneral);
    QCOMPARE(ui.areaAbout->widget(), ui.scrollAreaAbout);
    QVERIFY(ui.areaGeneral->widgetResizable() && ui.areaAbout->widgetResizable());
    // The form leaves both pages' content widgets empty; the labels, buttons and radios checked in
    // construction() are added by WSettings.
    QVERIFY(ui.scrollAreaGeneral->children().isEmpty());
    QVERIFY(ui.scrollAreaAbout->children().isEmpty());
    QCOMPARE(ui.horizontalLayout->stretch(0), 1);
    QCOMPARE(ui.horizontalLayout->stretch(1), 3);
    QCOMPARE(ui.verticalLayout->spacing(), 10);
    QCOMPARE(ui.verticalSpacer->sizeHint(), QSize(20, 323));
    QCOMPARE(ui.verticalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(ui.verticalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    // The style sheets select widgets by object name, such as #wBar and #scrollAreaAbout, so a
    // renamed widget would silently lose its look.
    for (const char *name : {"wBar", "btnGeneral", "btnAbout", "stackSettings", "pageGeneral", "pageAbout",
                             "areaGeneral", "areaAbout", "scrollAreaGeneral", "scrollAreaAbout"})
        QVERIFY2(dlg.findChild<QWidget *>(name), name);
}

void TestSettings::formKeepsObjectName()
{
    QDialog dlg;
    // Has to come before setupUi(), which gives the name wSettings only to a dialog that has none
    // yet.
    dlg.setObjectName("mine");
    Ui_wSettings ui;
    ui.setupUi(&dlg);
    QCOMPARE(dlg.objectName(), QStringLiteral("mine"));
}

void TestSettings::construction()
{
    WSettings dlg;
    QCOMPARE(dlg.size(), QSize(600, 400));
    QCOMPARE(dlg.minimumSize(), QSize(550, 300));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(dlg.preSelPath, USERPATH());
    // A button group lists its buttons in the order they were added, so this pins the order as
    // well as the membership.
    QCOMPARE(dlg.grpSettings->buttons(), (QList<QAbstractButton *>{dlg.btnGeneral, dlg.btnAbout}));
    QCOMPARE(dlg.btnGeneral->height(), 30);
    QCOMPARE(dlg.btnAbout->maximumHeight(), 30);

    QCOMPARE(dlg.labOutput->text(), QStringLiteral("Output directory"));
    QCOMPARE(dlg.btnOutput->text(), APP().outputPath());
    QCOMPARE(dlg.btnOutput->toolTip(), APP().outputPath());
    QCOMPARE(dlg.btnOutput->maximumWidth(), 300);
    QCOMPARE(dlg.btnOutput->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(dlg.btnChangeOut->text(), QStringLiteral("Change"));
    // Measures an unstyled button with the same text to work out the expected size. A measured 40
    // x 15 would give 90 x 30, and equal minimum and maximum sizes keep the button from stretching
    // with the layout.
    QPushButton plain(QStringLiteral("Change"));
    const QSize m = FONTMCS(&plain);
    QCOMPARE(dlg.btnChangeOut->minimumSize(), QSize(m.width() + 50, m.height() + 15));
    QCOMPARE(dlg.btnChangeOut->maximumSize(), QSize(m.width() + 50, m.height() + 15));

    QCOMPARE(dlg.labTheme->text(), QStringLiteral("Appearance"));
    QCOMPARE(dlg.radioLight->text(), QStringLiteral("Light"));
    QCOMPARE(dlg.radioDark->text(), QStringLiteral("Dark"));
    QCOMPARE(dlg.radioAuto->text(), QStringLiteral("Auto"));
    QCOMPARE(dlg.grpTheme->buttons(),
             (QList<QAbstractButton *>{dlg.radioLight, dlg.radioDark, dlg.radioAuto}));
    // Follows from the "auto" that init() stores.
    QVERIFY(dlg.radioAuto->isChecked());

    QCOMPARE(dlg.btnTitle->text(), QStringLiteral("    Morvane quilloTool v1.24"));
    QCOMPARE(dlg.btnTitle->iconSize(), QSize(40, 40));
    QVERIFY(!dlg.btnTitle->icon().isNull());
    // Despite its name, scrollAreaAbout is the content widget inside areaAbout, so the title
    // scrolls with the page.
    QCOMPARE(dlg.btnTitle->parentWidget(), dlg.scrollAreaAbout);

    // Shown first: the General page, its button selected.
    QCOMPARE(dlg.curBtn, static_cast<QAbstractButton *>(dlg.btnGeneral));
    QCOMPARE(dlg.stackSettings->currentWidget(), dlg.pageGeneral);
    QCOMPARE(dlg.btnGeneral->styleSheet(), StyleSheet::buttonGrpSelect());
    QCOMPARE(dlg.btnAbout->styleSheet(), StyleSheet::buttonGrpNormal());
    QCOMPARE(dlg.styleSheet(), StyleSheet::widget("#wSettings"));
    QCOMPARE(dlg.wBar->styleSheet(), StyleSheet::widgetBlock("#wBar"));
    QCOMPARE(dlg.scrollAreaGeneral->styleSheet(), StyleSheet::widget("#scrollAreaGeneral"));
    QCOMPARE(dlg.scrollAreaAbout->styleSheet(), StyleSheet::widget("#scrollAreaAbout"));
    QCOMPARE(dlg.areaGeneral->styleSheet(), StyleSheet::scrollArea());
    QCOMPARE(dlg.btnChangeOut->styleSheet(), StyleSheet::button());
    QCOMPARE(dlg.btnOutput->styleSheet(), StyleSheet::buttonText());
    QCOMPARE(dlg.radioDark->styleSheet(), StyleSheet::radiobox());
    QCOMPARE(dlg.btnTitle->styleSheet(), StyleSheet::buttonIcon());
    QCOMPARE(dlg.labAbout->text(), dlg.htmlAbout());
}

void TestSettings::storedThemeChecksItsButton_data()
{
    // A QVariant column lets a row store something other than text, as the number 5 does below.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("checked");
    QTest::newRow("light") << QVariant("light") << "radioLight";
    QTest::newRow("dark") << QVariant("dark") << "radioDark";
    QTest::newRow("auto") << QVariant("auto") << "radioAuto";
    // Matching is exact and case-sensitive: "Dark" is not "dark", so no radio button is checked,
    // and there is no fallback to Auto.
    QTest::newRow("other text") << QVariant("Dark") << "";
    QTest::newRow("a number") << QVariant(5) << "";
}

void TestSettings::storedThemeChecksItsButton()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, checked);
    PROFILE().setValue("theme", stored);
    WSettings dlg;
    QAbstractButton *on = dlg.grpTheme->checkedButton();
    // With nothing checked the pointer is null and the name becomes an empty string, which is what
    // the last two rows expect.
    QCOMPARE(on ? on->objectName() : QString(), checked);
}

// `stored` is the choice in the profile, `current` the applied theme and `system` what the fake
// platform reports. The rows keep two effects apart: a changed choice is stored, but signTheme is
// emitted only when the applied theme changes.
void TestSettings::appearanceClicks_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<QString>("themeAfter");
    QTest::addColumn<int>("emitted");

    // The choice moves from auto to light and is stored, yet light was already applied, so there
    // is no signal.
    QTest::newRow("auto to light, already light") << "auto" << "light" << "" << "light" << "light" << "light" << 0;
    QTest::newRow("auto to dark") << "auto" << "light" << "" << "dark" << "dark" << "dark" << 1;
    QTest::newRow("checked one again") << "dark" << "dark" << "Light" << "dark" << "dark" << "dark" << 0;
    QTest::newRow("auto, system same") << "light" << "light" << "Light" << "auto" << "auto" << "light" << 0;
    // Auto resolves to the system's theme: light is applied, the system says Dark, so dark is
    // applied and one signal is sent.
    QTest::newRow("auto, system differs") << "light" << "light" << "Dark" << "auto" << "auto" << "dark" << 1;
    // Without a system theme to follow, auto keeps what is applied, here dark.
    QTest::newRow("auto, no answer") << "dark" << "dark" << "" << "auto" << "auto" << "dark" << 0;
    QTest::newRow("light, system ignored") << "auto" << "dark" << "Dark" << "light" << "light" << "light" << 1;
}

void TestSettings::appearanceClicks()
{
    QFETCH(QString, stored);
    QFETCH(QString, current);
    QFETCH(QString, system);
    QFETCH(QString, clicked);
    QFETCH(QString, storedAfter);
    QFETCH(QString, themeAfter);
    QFETCH(int, emitted);

    PROFILE().setValue("theme", stored);
    Theme::setTheme(current);
    m_platform.setSystemTheme(system);
    WSettings dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Attached after construction, so only signals caused by the click are counted.
    QSignalSpy spy(&dlg, &WSettings::signTheme);
    // Every store rewrites the file: gone afterwards means nothing was stored.
    QVERIFY(QFile::remove(PROFILE().path()));

    QRadioButton *radio = clicked == "light" ? dlg.radioLight : clicked == "dark" ? dlg.radioDark : dlg.radioAuto;
    click(radio);

    QCOMPARE(PROFILE().text("theme"), storedAfter);
    // For "checked one again" both sides are dark, so the file must stay gone; going from auto to
    // dark must bring it back. The text compared just above must be right even without the file,
    // so it cannot depend on reading it again.
    QCOMPARE(QFile::exists(PROFILE().path()), storedAfter != stored);
    QCOMPARE(Theme::theme(), themeAfter);
    QCOMPARE(spy.count(), emitted);
    // Clicking the button that is already checked must not uncheck it.
    QVERIFY(radio->isChecked());
}

void TestSettings::restyledThroughSignal()
{
    WSettings dlg;
    // What the main window does: re-apply the look of everything, this dialog included.
    connect(&dlg, &WSettings::signTheme, &dlg, &WSettings::setUI);
    const QString lightHtml = dlg.labAbout->text();
    QVERIFY(lightHtml.contains("color:#005FB8;"));
    click(dlg.radioDark);
    QCOMPARE(Theme::theme(), QStringLiteral("dark"));
    QCOMPARE(dlg.styleSheet(), StyleSheet::widget("#wSettings"));
    QVERIFY(dlg.styleSheet().contains(QLatin1String("#20252B")));
    QCOMPARE(dlg.radioLight->styleSheet(), StyleSheet::radiobox());
    QVERIFY(dlg.radioLight->styleSheet().contains(QLatin1String(":/dark/radiobox.svg")));
    QVERIFY(dlg.labAbout->text().contains("color:#7DCAFA;"));
    // The old colour must be gone too, which shows that the text was rebuilt for the new theme.
    QVERIFY(!dlg.labAbout->text().contains("#005FB8"));
}

void TestSettings::sideButtonsMoveSelection()
{
    WSettings dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Blanked so that the comparison after the click can pass only if switching pages filled the
    // label again. The same is done before going back to General.
    dlg.labAbout->setText(QString());
    click(dlg.btnAbout);
    QCOMPARE(dlg.curBtn, static_cast<QAbstractButton *>(dlg.btnAbout));
    QCOMPARE(dlg.stackSettings->currentWidget(), dlg.pageAbout);
    QCOMPARE(dlg.btnAbout->styleSheet(), StyleSheet::buttonGrpSelect());
    QCOMPARE(dlg.btnGeneral->styleSheet(), StyleSheet::buttonGrpNormal());
    QCOMPARE(dlg.labAbout->text(), dlg.htmlAbout());

    dlg.labAbout->setText(QString());
    click(dlg.btnGeneral);
    QCOMPARE(dlg.stackSettings->currentWidget(), dlg.pageGeneral);
    QCOMPARE(dlg.btnGeneral->styleSheet(), StyleSheet::buttonGrpSelect());
    QCOMPARE(dlg.btnAbout->styleSheet(), StyleSheet::buttonGrpNormal());
    QCOMPARE(dlg.labAbout->text(), dlg.htmlAbout());
}

// Compares the HTML character by character, so spaces and line breaks count: a change of
// indentation in htmlAbout() has to be repeated here.
void TestSettings::aboutTable()
{
    WSettings dlg;
    const QString pad(8, ' ');
    const QString expected =
        "<table width=\"100%\" height=\"100%\" border=\"0\"  cellpadding=\"0\" cellspacing=\"0\">\n" + pad + "\n" + pad
        + "<tr><td width=\"100%\" align=\"center\" colspan=\"2\"></td></tr>\n" + pad + "\n" + pad + "<tr>\n" + pad
        + "<td width=\"100%\" align=\"right\" style=\"padding: 5px\">Contact: </td>\n" + pad
        + "<td width=\"100%\" align=\"left\" style=\"padding: 5px\"><a href=\"mailto:" + APP().contact
        + "\"><span style=\"color:#005FB8;\">" + APP().contact + "</span></a></td>\n" + pad + "</tr>\n\n" + pad
        + "<tr>\n" + pad + "<td width=\"100%\" align=\"right\" style=\"padding: 5px\">Help: </td>\n" + pad
        + "<td width=\"100%\" align=\"left\" style=\"padding: 5px\"><a href=\"" + APP().productLink
        + "\"><span style=\"color:#005FB8;\">Morvane quilloTool</span></a></td>\n" + pad + "</tr>\n" + pad
        + "</table>\n" + pad;
    QCOMPARE(dlg.htmlAbout(), expected);
    Theme::setTheme(Theme::dark());
    // The same dialog answers with the new colour, so htmlAbout() reads the theme on each call.
    // The copy is needed because replace() edits in place; it changes both links.
    QCOMPARE(dlg.htmlAbout(), QString(expected).replace("#005FB8", "#7DCAFA"));
}

void TestSettings::aboutLinksGoToPlatform()
{
    WSettings dlg;
    // The fake's list of opened URLs carries over from earlier tests, so only entries past this
    // count belong to this one.
    const int before = m_platform.opened().size();
    Q_EMIT dlg.labAbout->linkActivated("mailto:" + APP().contact);
    Q_EMIT dlg.labAbout->linkActivated(APP().productLink);
    const QList<QUrl> opened = m_platform.opened().mid(before);
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened[0].scheme(), QStringLiteral("mailto"));
    // In a mailto URL the address is the path, not the host.
    QCOMPARE(opened[0].path(), APP().contact);
    QCOMPARE(opened[1], QUrl(APP().productLink));
    // If the label opened links itself, they would go straight to the desktop and bypass the
    // platform.
    QVERIFY(!dlg.labAbout->openExternalLinks());
}

void TestSettings::openOutputUsesFileUrl()
{
    // Characters that a hand-made "file:///" text would turn into a fragment or an escape.
    const QString odd = m_tmp.path() + "/out #1 50%?";
    QVERIFY(QDir().mkpath(odd));
    // Stored before the dialog is built, which shows the path on its button from the start.
    PROFILE().setValue("outputPath", odd);
    WSettings dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const int before = m_platform.opened().size();
    click(dlg.btnOutput);
    const QList<QUrl> opened = m_platform.opened().mid(before);
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened[0].isLocalFile());
    // Decoding the URL has to give back the exact folder name, with # and % and ? intact.
    QCOMPARE(opened[0].toLocalFile(), odd);
}

void TestSettings::changeOutputCancelled()
{
    WSettings dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QString before = PROFILE().text("outputPath");
    QString openedIn;
    // Capturing locals by reference works because click() below does not return until the chooser
    // has closed, so they are still alive when this runs.
    onFolderDialog([&](QFileDialog *fd) {
        openedIn = fd->directory().absolutePath();
        fd->reject();
    });
    click(dlg.btnChangeOut);
    // Compared as QDir rather than as text, so that different spellings of the same folder still
    // match.
    QCOMPARE(QDir(openedIn), QDir(m_home));
    QCOMPARE(PROFILE().text("outputPath"), before);
    QCOMPARE(dlg.btnOutput->text(), before);
    QCOMPARE(dlg.btnOutput->toolTip(), before);
    // Cancelling must leave the chooser's starting folder alone as well as the stored path.
    QCOMPARE(dlg.preSelPath, USERPATH());
}

void TestSettings::changeOutputChosen()
{
    const QString target = QDir(m_tmp.path()).filePath("chosen");
    const QString second = QDir(m_tmp.path()).filePath("second");
    QVERIFY(QDir().mkpath(target));
    QVERIFY(QDir().mkpath(second));
    {
        WSettings dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        onFolderDialog([&](QFileDialog *fd) {
            // Accepting with the directory set and nothing selected inside it chooses that
            // directory itself. accept() is protected in QFileDialog, so it is invoked by name
            // through the meta-object.
            fd->setDirectory(target);
            QMetaObject::invokeMethod(fd, "accept");
        });
        click(dlg.btnChangeOut);
        QCOMPARE(QDir(PROFILE().text("outputPath")), QDir(target));
        QCOMPARE(dlg.btnOutput->text(), PROFILE().text("outputPath"));
        QCOMPARE(dlg.btnOutput->toolTip(), PROFILE().text("outputPath"));
        // The accepted folder becomes the starting point for the next chooser in this same dialog.
        QCOMPARE(dlg.preSelPath, PROFILE().text("outputPath"));

        // The next chooser opens where the last one ended; cancelling it keeps that place.
        QString openedIn;
        onFolderDialog([&](QFileDialog *fd) {
            openedIn = fd->directory().absolutePath();
            fd->reject();
        });
        click(dlg.btnChangeOut);
        QCOMPARE(QDir(openedIn), QDir(target));
        QCOMPARE(QDir(dlg.preSelPath), QDir(target));
    }
    // A dialog opened later shows the new folder and starts its chooser at home again.
    WSettings later;
    QCOMPARE(QDir(later.btnOutput->text()), QDir(target));
    // The starting folder belongs to one dialog and is not stored: only the output path carries
    // over to the new one.
    QCOMPARE(later.preSelPath, USERPATH());
}

void TestSettings::longOutputPathStaysNarrow()
{
    // This folder is never created; showing the path does not require it to exist.
    const QString longPath = m_tmp.path() + "/" + QString(200, 'x');
    PROFILE().setValue("outputPath", longPath);
    WSettings dlg;
    // At 1200 pixels there is room for a much wider button, so only its own limit of 300 can hold
    // it back. The tooltip still has to give the whole path.
    dlg.resize(1200, 400);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(dlg.btnOutput->width() <= 300);
    QCOMPARE(dlg.btnOutput->toolTip(), longPath);
}

void TestSettings::lookInBothThemes_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("about");
    QTest::newRow("light general") << "light" << false;
    QTest::newRow("light about") << "light" << true;
    QTest::newRow("dark general") << "dark" << false;
    QTest::newRow("dark about") << "dark" << true;
}

void TestSettings::lookInBothThemes()
{
    QFETCH(QString, theme);
    QFETCH(bool, about);
    // The stored choice and the applied theme are set to match before construction, so the checked
    // radio button in the picture agrees with the colours.
    PROFILE().setValue("theme", theme);
    Theme::setTheme(theme);
    WSettings dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    if (about)
        click(dlg.btnAbout);
    // Lets pending layout and paint events from the page switch finish before the picture is
    // taken.
    QCoreApplication::processEvents();
    const QImage shot = dlg.grab().toImage();

    // The dialog's margin, the side bar and the page all show their theme's colours.
    auto colourAt = [&](QWidget *w, QPoint p) {
        // Widget positions are in logical pixels and the picture in device pixels. At a ratio of
        // 2, the point (2, 398) of a 400 high dialog is read at (4, 796).
        const QPoint at = w->mapTo(&dlg, p) * shot.devicePixelRatio();
        // QColor writes its hex digits in lower case; upper case is needed to match the Colors
        // strings.
        return shot.pixelColor(at).name(QColor::HexRgb).toUpper();
    };
    // The sample points lie close to edges and corners, where they should meet plain background
    // and not text or a control.
    QCOMPARE(colourAt(&dlg, QPoint(2, dlg.height() - 2)), Colors::background());
    QCOMPARE(colourAt(dlg.wBar, QPoint(dlg.wBar->width() / 2, dlg.wBar->height() - 10)), Colors::blockBackground());
    QWidget *content = about ? dlg.scrollAreaAbout : dlg.scrollAreaGeneral;
    QCOMPARE(colourAt(content, QPoint(content->width() - 5, content->height() - 5)), Colors::background());

    // Set QUILLO_SCREENSHOT_DIR to keep the pictures for a look.
    const QString dir = qEnvironmentVariable("QUILLO_SCREENSHOT_DIR");
    // Names look like settings-dark-about.png. The folder must already exist, since saving does
    // not create it and a failed save fails the test.
    if (!dir.isEmpty())
        QVERIFY(shot.save(QDir(dir).filePath(QString("settings-%1-%2.png").arg(theme, about ? "about" : "general"))));
}

// Supplies main() with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
