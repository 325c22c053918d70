#pragma once
// The look of the program: one process-wide theme switch and the tables of colours,
// icon paths and style sheets. Every accessor computes its answer for the theme in force
// at the moment of the call; nothing is cached, so a widget that re-reads in its setUI
// after a theme change gets the other values.
#include <QString>

class Theme
{
public:
    static QString light();   // "light"
    static QString dark();    // "dark"

    // The current theme, "light" or "dark"; "light" until someone sets it.
    static QString theme();
    static bool isLight();
    // "light" selects the light theme; any other text selects the dark one (colours and
    // icons then both answer their dark values, so no icon path ever goes missing).
    // Safe from any thread: the value is replaced whole.
    static void setTheme(const QString &name);

    Theme() = delete;
};

class Colors
{
public:
    static QString background();
    static QString blockBackground();
    static QString blockForeground();
    static QString blockForegroundHover();
    static QString button();
    static QString buttonHover();
    static QString buttonDisable();
    static QString buttonText();
    static QString buttonTextDisable();
    static QString progress();
    static QString progressBlock();    // same as buttonHover
    static QString progressItem();
    static QString icon();
    static QString iconHover();        // same as progress
    static QString scrollbar();        // same as progress
    static QString text();             // same as icon
    static QString textLight();
    static QString textDisable();
    static QString textButtonHover();
    static QString textLink();         // same as button
    static QString menu();
    static QString menuHover();
    static QString warning();

    Colors() = delete;
};

class Icons
{
public:
    // Theme-independent pictures at the root of the bundle.
    static QString quilloUltra();
    static QString quilloImage();
    static QString quilloAudio();
    static QString quilloVideo();
    static QString quilloBook();
    static QString quilloPDF();
    static QString quilloTool();
    static QString process();
    static QString update();
    static QString star();
    static QString starFavorites();
    static QString remove();
    static QString fail();
    static QString clean();

    // Drawings of the current theme: ":/<theme>/<name>.svg".
    static QString themed(const QString &name);
    static QString taskSuccess();
    static QString home();
    static QString favorites();
    static QString image();
    static QString audio();
    static QString video();
    static QString book();
    static QString pdf();
    static QString tool();
    static QString settings();
    static QString search();
    static QString clear();
    static QString cover();
    static QString config();
    static QString output();
    static QString success();
    static QString menu();
    static QString add();
    static QString arrowUp();
    static QString arrowDown();
    static QString checkbox();
    static QString checkboxOn();
    static QString checkboxPartial();
    static QString radiobox();
    static QString radioboxOn();
    static QString append();
    static QString delete_();          // "delete.svg"; the name is a keyword in C++
    static QString up();
    static QString down();

    // Names of the 29 theme drawings, and every path of the table for the current theme.
    static QStringList themedNames();
    static QStringList fixedPaths();

    Icons() = delete;
};

class StyleSheet
{
public:
    // Templates: widget, widgetBlock and widgetBlockInside hold one "%s" (a selector),
    // editSearch two (left and right padding in pixels). The overloads with arguments
    // fill them; fill() fills any template, placeholder by placeholder.
    static QString fill(QString sheet, const QStringList &args);

    static QString widget();
    static QString widget(const QString &selector);
    static QString widgetBlock();
    static QString widgetBlock(const QString &selector);
    static QString widgetBlockInside();
    static QString widgetBlockInside(const QString &selector);
    static QString radiobox();
    static QString checkbox();
    static QString button();
    static QString buttonDisable();
    static QString buttonGrpSelect();
    static QString buttonGrpNormal();
    static QString buttonIcon();
    static QString buttonText();
    static QString toolbutton();
    static QString toolbuttonBlock();
    static QString toolbuttonProduct();
    static QString toolbuttonProductSelect();
    static QString toolbuttonIcon();
    static QString toolbuttonIconLink();
    static QString toolbuttonIconWarning();

    static QString edit();
    static QString editDisable();
    static QString editSearch();
    static QString editSearch(int paddingLeft, int paddingRight);
    static QString editTask();
    static QString viewSetIcon();
    static QString viewIcon();
    static QString viewList();
    static QString label();
    static QString labelBlock();
    static QString labelBlockBold();
    static QString labelLarge();
    static QString labelWarning();
    static QString progressbar();
    static QString scrollbar();
    static QString scrollArea();
    static QString menu();
    static QString combobox();
    static QString timeEdit();
    static QString timeEditDisable();

    StyleSheet() = delete;
};

// Registers the compiled icon bundle (src/res_images.qrc) with Qt's resource system.
// Start-up calls it once before the first window; calling it again does no harm.
void registerImageResources();
// Unregisters it again; nothing in the program needs to.
void unregisterImageResources();
