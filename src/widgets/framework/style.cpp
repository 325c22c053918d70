/*
 * Turns one shared light or dark flag into colours, icon paths and Qt style sheet text. Colours
 * and themed icon paths look at the flag on every call, and the sheets paste the results in as
 * plain text. A sheet is therefore a snapshot: after Theme::setTheme a widget keeps its old look
 * until its sheet is fetched and set again. Apart from scrollArea, which wraps another sheet, the
 * sheets are lists of rules that one formatter lays out. The icon paths point into the compiled-in
 * image resources, which must be registered before an icon is loaded.
 */
#include "widgets/framework/style.h"

#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <initializer_list>

// ---------------------------------------------------------------- Theme

namespace {
// The listener thread writes this while the interface thread reads it.
std::atomic<bool> g_light{true};

// Both variants are passed in and the flag decides at the time of the call, so nothing is cached.
// Latin-1 is enough because the callers pass plain ASCII colour codes.
QString pick(const char *light, const char *dark)
{
    return QString::fromLatin1(Theme::isLight() ? light : dark);
}
} // namespace

QString Theme::light() { return QStringLiteral("light"); }
QString Theme::dark() { return QStringLiteral("dark"); }

QString Theme::theme() { return isLight() ? light() : dark(); }

// The acquire load pairs with the release store in setTheme. A thread that sees the new flag also
// sees whatever the writing thread stored before it.
bool Theme::isLight() { return g_light.load(std::memory_order_acquire); }

void Theme::setTheme(const QString &name)
{
    // Only the exact text "light" selects the light theme. Any other name, including an empty one
    // or "Light" with a capital, gives dark.
    g_light.store(name == light(), std::memory_order_release);
}

// ---------------------------------------------------------------- Colors

QString Colors::background() { return pick("#F3F9FE", "#20252B"); }
QString Colors::blockBackground() { return pick("#E6F3FD", "#161C25"); }
QString Colors::blockForeground() { return pick("#FFFFFF", "#2C3035"); }
QString Colors::blockForegroundHover() { return pick("#F5F5F5", "#282B2F"); }
QString Colors::button() { return pick("#005FB8", "#7DCAFA"); }
QString Colors::buttonHover() { return pick("#196FBF", "#76BBE5"); }
QString Colors::buttonDisable() { return pick("#3592E9", "#86B0CA"); }
QString Colors::buttonText() { return pick("#FFFFFF", "#000000"); }
QString Colors::buttonTextDisable() { return pick("#CEE7FF", "#3F5767"); }
QString Colors::progress() { return pick("#D5D5D6", "#3F4246"); }
// Some colours are taken from others instead of having a pair of their own, so editing one pair
// can reach further than its name suggests. Changing buttonHover also recolours the filled part of
// the progress bar.
QString Colors::progressBlock() { return buttonHover(); }
QString Colors::progressItem() { return pick("#BDE0FF", "#1C5476"); }
QString Colors::icon() { return pick("#222425", "#FFFFFF"); }
// Shares the progress pair, as the scrollbar does: in the dark theme all three are #3F4246. A new
// progress colour therefore also changes the hover background of tool buttons and the scrollbar
// handle.
QString Colors::iconHover() { return progress(); }
QString Colors::scrollbar() { return progress(); }
// Text and icons share one pair, #222425 on light and #FFFFFF on dark, so a change to icon()
// recolours the text in almost every sheet below.
QString Colors::text() { return icon(); }
QString Colors::textLight() { return pick("#606367", "#B2B4B8"); }
QString Colors::textDisable() { return pick("#B0B0B7", "#54575B"); }
QString Colors::textButtonHover() { return pick("#BDE0FF", "#2C3035"); }
QString Colors::textLink() { return button(); }
// In the light theme menu and menuHover equal blockForeground and blockForegroundHover. In the
// dark theme the two values are the other way round: a menu starts at #282B2F and goes to #2C3035
// under the pointer, while a block does the opposite. The pairs therefore can't be merged.
QString Colors::menu() { return pick("#FFFFFF", "#282B2F"); }
QString Colors::menuHover() { return pick("#F5F5F5", "#2C3035"); }
// The same value in both themes, still passed through pick so that it can be split later by
// editing one argument.
QString Colors::warning() { return pick("#E76F51", "#E76F51"); }

// ---------------------------------------------------------------- Icons

QString Icons::quilloUltra() { return QStringLiteral(":quilloUltra.svg"); }
QString Icons::quilloImage() { return QStringLiteral(":quilloImage.svg"); }
QString Icons::quilloAudio() { return QStringLiteral(":quilloAudio.svg"); }
QString Icons::quilloVideo() { return QStringLiteral(":quilloVideo.svg"); }
QString Icons::quilloBook() { return QStringLiteral(":quilloBook.svg"); }
QString Icons::quilloPDF() { return QStringLiteral(":quilloPDF.svg"); }
QString Icons::quilloTool() { return QStringLiteral(":quilloTool.svg"); }
QString Icons::process() { return QStringLiteral(":process.gif"); }
QString Icons::update() { return QStringLiteral(":update.svg"); }
QString Icons::star() { return QStringLiteral(":star.svg"); }
QString Icons::starFavorites() { return QStringLiteral(":starFavorites.svg"); }
QString Icons::remove() { return QStringLiteral(":remove.svg"); }
QString Icons::fail() { return QStringLiteral(":fail.svg"); }
QString Icons::clean() { return QStringLiteral(":clean.svg"); }

// The theme's name is also the name of its resource folder: "home" gives ":/light/home.svg" or
// ":/dark/home.svg". An icon added here needs a file of the same name in both folders. The path is
// fixed once returned, so it has to be asked for again after a theme change.
QString Icons::themed(const QString &name)
{
    return QStringLiteral(":/") + Theme::theme() + QLatin1Char('/') + name + QStringLiteral(".svg");
}

QString Icons::taskSuccess() { return themed(QStringLiteral("taskSuccess")); }
QString Icons::home() { return themed(QStringLiteral("home")); }
QString Icons::favorites() { return themed(QStringLiteral("favorites")); }
QString Icons::image() { return themed(QStringLiteral("image")); }
QString Icons::audio() { return themed(QStringLiteral("audio")); }
QString Icons::video() { return themed(QStringLiteral("video")); }
QString Icons::book() { return themed(QStringLiteral("book")); }
QString Icons::pdf() { return themed(QStringLiteral("pdf")); }
QString Icons::tool() { return themed(QStringLiteral("tool")); }
QString Icons::settings() { return themed(QStringLiteral("settings")); }
QString Icons::search() { return themed(QStringLiteral("search")); }
QString Icons::clear() { return themed(QStringLiteral("clear")); }
QString Icons::cover() { return themed(QStringLiteral("cover")); }
QString Icons::config() { return themed(QStringLiteral("config")); }
QString Icons::output() { return themed(QStringLiteral("output")); }
QString Icons::success() { return themed(QStringLiteral("success")); }
QString Icons::menu() { return themed(QStringLiteral("menu")); }
QString Icons::add() { return themed(QStringLiteral("add")); }
QString Icons::arrowUp() { return themed(QStringLiteral("arrowUp")); }
QString Icons::arrowDown() { return themed(QStringLiteral("arrowDown")); }
QString Icons::checkbox() { return themed(QStringLiteral("checkbox")); }
QString Icons::checkboxOn() { return themed(QStringLiteral("checkboxOn")); }
QString Icons::checkboxPartial() { return themed(QStringLiteral("checkboxPartial")); }
QString Icons::radiobox() { return themed(QStringLiteral("radiobox")); }
QString Icons::radioboxOn() { return themed(QStringLiteral("radioboxOn")); }
QString Icons::append() { return themed(QStringLiteral("append")); }
// The trailing underscore is there because delete is a C++ keyword; the file name is plain
// "delete".
QString Icons::delete_() { return themed(QStringLiteral("delete")); }
QString Icons::up() { return themed(QStringLiteral("up")); }
QString Icons::down() { return themed(QStringLiteral("down")); }

// The bare names passed to themed() by the functions above, without folder or suffix, so that one
// entry stands for a file in each theme folder. The list is kept by hand: a themed icon added
// above must be added here as well, spelled the same, or code that walks the list will miss it.
QStringList Icons::themedNames()
{
    return {QStringLiteral("taskSuccess"), QStringLiteral("home"), QStringLiteral("favorites"),
            QStringLiteral("image"), QStringLiteral("audio"), QStringLiteral("video"),
            QStringLiteral("book"), QStringLiteral("pdf"), QStringLiteral("tool"),
            QStringLiteral("settings"), QStringLiteral("search"), QStringLiteral("clear"),
            QStringLiteral("cover"), QStringLiteral("config"), QStringLiteral("output"),
            QStringLiteral("success"), QStringLiteral("menu"), QStringLiteral("add"),
            QStringLiteral("arrowUp"), QStringLiteral("arrowDown"), QStringLiteral("checkbox"),
            QStringLiteral("checkboxOn"), QStringLiteral("checkboxPartial"),
            QStringLiteral("radiobox"), QStringLiteral("radioboxOn"), QStringLiteral("append"),
            QStringLiteral("delete"), QStringLiteral("up"), QStringLiteral("down")};
}

// Full paths, unlike the bare names of themedNames, because these icons look the same in both
// themes. It calls the functions above, so a changed path follows by itself, but a new fixed icon
// has to be added.
QStringList Icons::fixedPaths()
{
    return {quilloUltra(), quilloImage(), quilloAudio(), quilloVideo(), quilloBook(),
            quilloPDF(), quilloTool(), process(), update(), star(), starFavorites(),
            remove(), fail(), clean()};
}

// ---------------------------------------------------------------- StyleSheet

namespace {
// One rule: a selector and its declarations ("property: value", written as stored;
// a declaration that already ends in ";" or "; " is taken as it is).
struct Rule
{
    QString selector;
    QStringList declarations;
};

// Lays out one rule, indented by four blanks with its declarations indented by eight. The selector
// "QLabel" with "color: #222425" becomes "QLabel {", "color: #222425;" and "}" on three lines, the
// last one ended by a line break too.
QString ruleText(const Rule &rule)
{
    QString out = QStringLiteral("    ") + rule.selector + QStringLiteral(" {\n");
    for (const QString &d : rule.declarations) {
        out += QStringLiteral("        ") + d;
        // The second test keeps a declaration such as "width: 16px; " from timeEditSheet as it
        // stands. It ends in a blank, so the first test alone would add a second semicolon.
        if (!d.endsWith(QLatin1Char(';')) && !d.endsWith(QStringLiteral("; ")))
            out += QLatin1Char(';');
        out += QLatin1Char('\n');
    }
    out += QStringLiteral("    }\n");
    return out;
}

// A line break, the rules separated by an empty line, then four blanks.
// gapAfterFirst=false drops the empty line between the first two rules.
QString sheet(std::initializer_list<Rule> rules, bool gapAfterFirst = true)
{
    QString out = QStringLiteral("\n");
    int i = 0;
    for (const Rule &r : rules) {
        // No empty line ever comes before the first rule. With gapAfterFirst=false and three
        // rules, the second follows the first directly (i is 1) and the third still gets its empty
        // line (i is 2). Only the spacing of the text depends on this, not the look of the widget.
        if (i > 0 && (i > 1 || gapAfterFirst))
            out += QLatin1Char('\n');
        out += ruleText(r);
        ++i;
    }
    out += QStringLiteral("    ");
    return out;
}

QString url(const QString &path) { return QStringLiteral("url(") + path + QLatin1Char(')'); }

// Shared by the normal and the disabled time edit, which differ in text colour alone. The up and
// down buttons first get their common width in one rule, then a corner each. The rounding of those
// corners is 4px like that of the field, so the buttons follow its outline. The arrows are themed
// images and change with the theme.
QString timeEditSheet(const QString &textColor)
{
    return sheet({
        {QStringLiteral("QTimeEdit"),
         {QStringLiteral("padding-right: 15px"), QStringLiteral("border-radius: 4px"),
          QStringLiteral("background: ") + Colors::blockForeground(),
          QStringLiteral("color: ") + textColor}},
        {QStringLiteral("QTimeEdit::up-button, QTimeEdit::down-button"),
         {QStringLiteral("subcontrol-origin: border"), QStringLiteral("width: 16px; ")}},
        {QStringLiteral("QTimeEdit::up-button"),
         {QStringLiteral("subcontrol-position: top right"),
          QStringLiteral("border-top-right-radius: 4px")}},
        {QStringLiteral("QTimeEdit::down-button"),
         {QStringLiteral("subcontrol-position: bottom right"),
          QStringLiteral("border-bottom-right-radius: 4px")}},
        {QStringLiteral("QTimeEdit::up-arrow"),
         {QStringLiteral("image: ") + url(Icons::arrowUp()), QStringLiteral("width: 10px"),
          QStringLiteral("height: 10px")}},
        {QStringLiteral("QTimeEdit::down-arrow"),
         {QStringLiteral("image: ") + url(Icons::arrowDown()), QStringLiteral("width: 10px"),
          QStringLiteral("height: 10px")}},
    });
}

QString lineEditSheet(const QString &textColor)
{
    return sheet({{QStringLiteral("QLineEdit"),
                   {QStringLiteral("border-radius: 5px"), QStringLiteral("padding-left: 5px"),
                    QStringLiteral("padding-right: 5px"),
                    QStringLiteral("background: ") + Colors::blockForeground(),
                    QStringLiteral("color: ") + textColor}}});
}

// The tool-button sheets that differ only in their text colour.
QString bareToolButton(const QString &textColor)
{
    return sheet({{QStringLiteral("QToolButton"),
                   {QStringLiteral("border: 0"), QStringLiteral("color: ") + textColor}},
                  {QStringLiteral("QToolButton::pressed"), {QStringLiteral("padding: 0")}}});
}

// The two callers get the same rules and differ only in the empty line after the first one. The
// hover background has the 5px corners because border-radius stands in the base rule, which still
// applies while the pointer is over the button.
QString hoverToolButton(bool gapAfterFirst)
{
    return sheet({{QStringLiteral("QToolButton"),
                   {QStringLiteral("border: 0"), QStringLiteral("border-radius: 5px"),
                    QStringLiteral("color: ") + Colors::text()}},
                  {QStringLiteral("QToolButton::hover"),
                   {QStringLiteral("background: ") + Colors::iconHover()}},
                  {QStringLiteral("QToolButton::pressed"), {QStringLiteral("padding: 0")}}},
                 gapAfterFirst);
}

QString labelSheet(std::initializer_list<QString> declarations)
{
    return sheet({{QStringLiteral("QLabel"), QStringList(declarations)}});
}
} // namespace

// Puts the arguments in place of the "%s" marks from left to right, working on its own copy of the
// text. With editSearch and the arguments "30" and "8" the result has "padding-left: 30px" and
// "padding-right: 8px". Surplus arguments are ignored, and marks without an argument stay in the
// text, which is then not yet a usable sheet.
QString StyleSheet::fill(QString sheetText, const QStringList &args)
{
    qsizetype from = 0;
    for (const QString &a : args) {
        const qsizetype at = sheetText.indexOf(QStringLiteral("%s"), from);
        if (at < 0)
            break;
        sheetText.replace(at, 2, a);
        // Continues behind the inserted text, so an argument that itself contains "%s" is not
        // filled by the next one.
        from = at + a.size();
    }
    return sheetText;
}

// A template: the selector is still "%s" and has to be filled in before a widget can use it. The
// overload below does that, so widget("QWidget") gives a rule for QWidget. The two widgetBlock
// pairs work the same way.
QString StyleSheet::widget()
{
    return sheet({{QStringLiteral("%s"), {QStringLiteral("background: ") + Colors::background()}}});
}
QString StyleSheet::widget(const QString &selector) { return fill(widget(), {selector}); }

QString StyleSheet::widgetBlock()
{
    return sheet({{QStringLiteral("%s"),
                   {QStringLiteral("background: ") + Colors::blockBackground(),
                    QStringLiteral("border-radius: 5px")}}});
}
QString StyleSheet::widgetBlock(const QString &selector) { return fill(widgetBlock(), {selector}); }

// The same background as widgetBlock but without rounded corners, so a part lying inside a block
// blends into it.
QString StyleSheet::widgetBlockInside()
{
    return sheet({{QStringLiteral("%s"), {QStringLiteral("background: ") + Colors::blockBackground()}}});
}
QString StyleSheet::widgetBlockInside(const QString &selector)
{
    return fill(widgetBlockInside(), {selector});
}

// The size is set once for the indicator and the images are chosen by state, so both states take
// the same 20 by 20 pixels and the text beside them does not move when a button is switched.
QString StyleSheet::radiobox()
{
    return sheet({
        {QStringLiteral("QRadioButton"), {QStringLiteral("color: ") + Colors::text()}},
        {QStringLiteral("QRadioButton::indicator"),
         {QStringLiteral("width: 20px"), QStringLiteral("height: 20px")}},
        {QStringLiteral("QRadioButton::indicator::unchecked"),
         {QStringLiteral("image: ") + url(Icons::radiobox())}},
        {QStringLiteral("QRadioButton::indicator::checked"),
         {QStringLiteral("image: ") + url(Icons::radioboxOn())}},
    });
}

QString StyleSheet::checkbox()
{
    return sheet({
        {QStringLiteral("QCheckBox"), {QStringLiteral("color: ") + Colors::text()}},
        {QStringLiteral("QCheckBox::indicator"),
         {QStringLiteral("width: 20px"), QStringLiteral("height: 20px")}},
        {QStringLiteral("QCheckBox::indicator::unchecked"),
         {QStringLiteral("image: ") + url(Icons::checkbox())}},
        {QStringLiteral("QCheckBox::indicator::checked"),
         {QStringLiteral("image: ") + url(Icons::checkboxOn())}},
        {QStringLiteral("QCheckBox::indicator:indeterminate"),
         {QStringLiteral("image: ") + url(Icons::checkboxPartial())}},
    });
}

// The pressed rule returns to the resting colour, which makes a click visible while the pointer is
// on the button. It must stay after the hover rule: a button pressed with the mouse is also
// hovered, and of two equally specific rules the later one wins.
QString StyleSheet::button()
{
    return sheet({
        {QStringLiteral("QPushButton"),
         {QStringLiteral("border: 0"), QStringLiteral("border-radius: 5px"),
          QStringLiteral("color: ") + Colors::buttonText(),
          QStringLiteral("background-color: ") + Colors::button()}},
        {QStringLiteral("QPushButton::hover"),
         {QStringLiteral("background-color: ") + Colors::buttonHover()}},
        {QStringLiteral("QPushButton::pressed"),
         {QStringLiteral("background-color: ") + Colors::button()}},
    });
}

// There is no :disabled selector here. The look belongs to the sheet and not to the widget's
// enabled state, so code that disables a button has to set this sheet, and set button() again when
// enabling it. Without a hover rule the button does not react to the pointer.
QString StyleSheet::buttonDisable()
{
    return sheet({{QStringLiteral("QPushButton"),
                   {QStringLiteral("border: 0"), QStringLiteral("border-radius: 5px"),
                    QStringLiteral("color: ") + Colors::buttonTextDisable(),
                    QStringLiteral("background-color: ") + Colors::buttonDisable()}}});
}

QString StyleSheet::buttonGrpSelect()
{
    return sheet({{QStringLiteral("QPushButton"),
                   {QStringLiteral("border: 0"), QStringLiteral("border-radius: 5px"),
                    QStringLiteral("color: ") + Colors::text(),
                    QStringLiteral("background-color: ") + Colors::textButtonHover()}}});
}

// The unselected member of a group. It sets no background at rest, and on hover and press takes
// the one that buttonGrpSelect shows permanently, so hovering previews the selected look. A page
// changes the selection by swapping the two sheets.
QString StyleSheet::buttonGrpNormal()
{
    return sheet({
        {QStringLiteral("QPushButton"),
         {QStringLiteral("border: 0"), QStringLiteral("border-radius: 5px"),
          QStringLiteral("color: ") + Colors::text()}},
        {QStringLiteral("QPushButton::hover"),
         {QStringLiteral("background-color: ") + Colors::textButtonHover()}},
        {QStringLiteral("QPushButton::pressed"),
         {QStringLiteral("background-color: ") + Colors::textButtonHover()}},
    });
}

QString StyleSheet::buttonIcon()
{
    return sheet({{QStringLiteral("QPushButton"),
                   {QStringLiteral("border: 0"), QStringLiteral("font: bold"),
                    QStringLiteral("color: ") + Colors::text()}}});
}

QString StyleSheet::buttonText()
{
    return sheet({
        {QStringLiteral("QPushButton"),
         {QStringLiteral("border: 0"), QStringLiteral("color: ") + Colors::textLight()}},
        {QStringLiteral("QPushButton::hover"), {QStringLiteral("color: ") + Colors::text()}},
    });
}

QString StyleSheet::toolbutton() { return hoverToolButton(false); }
QString StyleSheet::toolbuttonBlock() { return hoverToolButton(true); }

// At rest the button already has a 2px underline in the block colour, which can't be seen on a
// block background. Hovering only recolours it. If the resting rule had no border, the button
// would gain 2px on hover and its content would shift.
QString StyleSheet::toolbuttonProduct()
{
    return sheet({
        {QStringLiteral("QToolButton"),
         {QStringLiteral("border: 0"), QStringLiteral("color: ") + Colors::text(),
          QStringLiteral("border-bottom: 2px solid ") + Colors::blockBackground()}},
        {QStringLiteral("QToolButton::hover"),
         {QStringLiteral("border-bottom: 2px solid ") + Colors::text()}},
        {QStringLiteral("QToolButton::pressed"), {QStringLiteral("padding: 0")}},
    });
}

// The selected counterpart of toolbuttonProduct, with the underline always in the text colour. It
// has the same 2px width, so swapping the sheets does not change the size, and it needs no hover
// rule because nothing would differ.
QString StyleSheet::toolbuttonProductSelect()
{
    return sheet({
        {QStringLiteral("QToolButton"),
         {QStringLiteral("border: 0"), QStringLiteral("color: ") + Colors::text(),
          QStringLiteral("border-bottom: 2px solid ") + Colors::text()}},
        {QStringLiteral("QToolButton::pressed"), {QStringLiteral("padding: 0")}},
    });
}

QString StyleSheet::toolbuttonIcon() { return bareToolButton(Colors::text()); }
QString StyleSheet::toolbuttonIconLink() { return bareToolButton(Colors::textLink()); }
QString StyleSheet::toolbuttonIconWarning() { return bareToolButton(Colors::warning()); }

QString StyleSheet::edit() { return lineEditSheet(Colors::text()); }
QString StyleSheet::editDisable() { return lineEditSheet(Colors::textDisable()); }

// A template with two marks for the left and right padding, in that order. fill goes by position,
// so swapping these two declarations would swap the paddings without any error. The overload below
// takes the numbers in pixels.
QString StyleSheet::editSearch()
{
    return sheet({{QStringLiteral("QLineEdit"),
                   {QStringLiteral("padding-left: %spx"), QStringLiteral("padding-right: %spx"),
                    QStringLiteral("border-radius:5px"),
                    QStringLiteral("background: ") + Colors::blockForeground(),
                    QStringLiteral("color: ") + Colors::text()}}});
}

QString StyleSheet::editSearch(int paddingLeft, int paddingRight)
{
    return fill(editSearch(), {QString::number(paddingLeft), QString::number(paddingRight)});
}

QString StyleSheet::editTask()
{
    return sheet({{QStringLiteral("QPlainTextEdit"),
                   {QStringLiteral("border: none"), QStringLiteral("color: ") + Colors::text(),
                    QStringLiteral("background-color: ") + Colors::background(),
                    QStringLiteral("margin: 150px")}}});
}

QString StyleSheet::viewSetIcon()
{
    return sheet({
        {QStringLiteral("QListView"),
         {QStringLiteral("border: 0"), QStringLiteral("outline: 0"),
          QStringLiteral("background: ") + Colors::background()}},
        {QStringLiteral("QListView::item"),
         {QStringLiteral("border-radius: 10px"), QStringLiteral("margin: 10px"),
          QStringLiteral("background: ") + Colors::blockForeground()}},
        {QStringLiteral("QListView::item:hover"),
         {QStringLiteral("background: ") + Colors::blockForegroundHover()}},
    });
}

// Selected and hovered items share one background, so the order of those two rules does not
// matter. The outline is also switched off on the item and its selected state, which keeps the
// focus frame from being drawn around them.
QString StyleSheet::viewIcon()
{
    return sheet({
        {QStringLiteral("QListView"),
         {QStringLiteral("background: ") + Colors::background(),
          QStringLiteral("color: ") + Colors::text(), QStringLiteral("outline: 0")}},
        {QStringLiteral("QListView::item"),
         {QStringLiteral("background: ") + Colors::background(), QStringLiteral("outline: 0")}},
        {QStringLiteral("QListView::item:selected"),
         {QStringLiteral("background: ") + Colors::blockForegroundHover(),
          QStringLiteral("outline: 0")}},
        {QStringLiteral("QListView::item:hover"),
         {QStringLiteral("background: ") + Colors::blockForegroundHover()}},
    });
}

// The 50px bottom margin belongs to each item and leaves a strip of the page background between
// the rounded blocks.
QString StyleSheet::viewList()
{
    return sheet({
        {QStringLiteral("QListView"),
         {QStringLiteral("border: 0"), QStringLiteral("outline: 0"),
          QStringLiteral("background: ") + Colors::background()}},
        {QStringLiteral("QListView::item"),
         {QStringLiteral("border-radius: 10px"), QStringLiteral("margin-bottom: 50px"),
          QStringLiteral("background: ") + Colors::blockBackground()}},
    });
}

QString StyleSheet::label() { return labelSheet({QStringLiteral("color: ") + Colors::text()}); }
// Gives the same text as label() at present. The option rows take this one for their titles, so a
// change here reaches them without touching the users of label().
QString StyleSheet::labelBlock() { return labelSheet({QStringLiteral("color: ") + Colors::text()}); }
QString StyleSheet::labelBlockBold()
{
    return labelSheet({QStringLiteral("color: ") + Colors::text(), QStringLiteral("font: 14px bold")});
}
QString StyleSheet::labelLarge()
{
    return labelSheet({QStringLiteral("color: ") + Colors::text(), QStringLiteral("font: 14px")});
}
QString StyleSheet::labelWarning() { return labelSheet({QStringLiteral("color: ") + Colors::warning()}); }

QString StyleSheet::progressbar()
{
    return sheet({
        {QStringLiteral("QProgressBar"),
         {QStringLiteral("border: 0"), QStringLiteral("border-radius: 5px"),
          QStringLiteral("background-color: ") + Colors::progress()}},
        {QStringLiteral("QProgressBar::chunk"),
         {QStringLiteral("border-radius: 5px"),
          QStringLiteral("background-color: ") + Colors::progressBlock()}},
    });
}

// The bar, its line buttons and the track above and below the handle are all transparent, which
// leaves just the handle visible. Its minimum height of 60px keeps it easy to grab when the
// content is very long and the handle would otherwise shrink to a sliver.
QString StyleSheet::scrollbar()
{
    return sheet({
        {QStringLiteral("QScrollBar"),
         {QStringLiteral("background:transparent"), QStringLiteral("width: 15px"),
          QStringLiteral("padding-left: 5px")}},
        {QStringLiteral("QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"),
         {QStringLiteral("background: transparent")}},
        {QStringLiteral("QScrollBar::handle"),
         {QStringLiteral("background: ") + Colors::scrollbar(),
          QStringLiteral("border:2px solid transparent"), QStringLiteral("border-radius:5px"),
          QStringLiteral("min-height: 60px")}},
        {QStringLiteral("QScrollBar::handle:hover"),
         {QStringLiteral("background: ") + Colors::scrollbar()}},
        {QStringLiteral("QScrollBar::sub-line"), {QStringLiteral("background:transparent")}},
        {QStringLiteral("QScrollBar::add-line"), {QStringLiteral("background:transparent")}},
    });
}

// Removes the frame and appends the whole scrollbar sheet, because a style sheet set on the area
// also applies to the scroll bars inside it. The scrollbar text brings its own leading line break
// and closing blanks, so the joined text has some extra white space, which the style sheet parser
// ignores.
QString StyleSheet::scrollArea()
{
    return QStringLiteral("\n    QFrame {\n        border: 0;\n    }\n\n    ") + StyleSheet::scrollbar()
         + QStringLiteral("\n    ");
}

QString StyleSheet::menu()
{
    return sheet({
        {QStringLiteral("QMenu"),
         {QStringLiteral("background-color: ") + Colors::menu(),
          QStringLiteral("color: ") + Colors::text()}},
        {QStringLiteral("QMenu::item"), {QStringLiteral("padding: 3px"), QStringLiteral("height: 25px")}},
        {QStringLiteral("QMenu::item:selected"), {QStringLiteral("background: ") + Colors::menuHover()}},
    });
}

// Styles the closed box first and then its popup. The popup is reached through "QComboBox
// QListView", so these rules need a QListView as the box's view, like the one addFormatRow
// installs. Box and popup share the menu colours, and the padding of 10px is the same in both, so
// the entries line up with the text shown in the box.
QString StyleSheet::combobox()
{
    return sheet({
        {QStringLiteral("QComboBox"),
         {QStringLiteral("border: 0"), QStringLiteral("margin: 0"), QStringLiteral("padding-left: 10px"),
          QStringLiteral("padding-right: 10px"), QStringLiteral("background: ") + Colors::menu(),
          QStringLiteral("color: ") + Colors::text(), QStringLiteral("border-radius: 3px")}},
        {QStringLiteral("QComboBox::drop-down"),
         {QStringLiteral("subcontrol-position: top right"), QStringLiteral("width: 30px"),
          QStringLiteral("background: transparent")}},
        {QStringLiteral("QComboBox::down-arrow"),
         {QStringLiteral("image: ") + url(Icons::arrowDown()), QStringLiteral("width: 16px"),
          QStringLiteral("height: 16px")}},
        {QStringLiteral("QComboBox::down-arrow:on"), {QStringLiteral("image: ") + url(Icons::arrowUp())}},
        {QStringLiteral("QComboBox QListView"),
         {QStringLiteral("outline: 0"), QStringLiteral("border: 0"), QStringLiteral("margin: 0"),
          QStringLiteral("background-color: ") + Colors::menu(),
          QStringLiteral("color: ") + Colors::text()}},
        {QStringLiteral("QComboBox QListView::item"),
         {QStringLiteral("border: 0"), QStringLiteral("padding-left: 10px"),
          QStringLiteral("padding-right: 10px"), QStringLiteral("height: 30px")}},
        {QStringLiteral("QComboBox QListView::item:selected"),
         {QStringLiteral("background-color: ") + Colors::menuHover(),
          QStringLiteral("color: ") + Colors::text()}},
        {QStringLiteral("QComboBox QListView::item:hover"),
         {QStringLiteral("background-color: ") + Colors::menuHover(),
          QStringLiteral("color: ") + Colors::text()}},
    });
}

QString StyleSheet::timeEdit() { return timeEditSheet(Colors::text()); }
// Only the text turns grey; background and arrows stay as they are. As with the buttons, the
// caller has to swap this sheet with timeEdit() when it changes the enabled state.
QString StyleSheet::timeEditDisable() { return timeEditSheet(Colors::textDisable()); }

// ---------------------------------------------------------------- resources

// Outside any namespace: Q_INIT_RESOURCE declares the rcc-generated function by name.
void registerImageResources()
{
    // Makes the ":" paths above resolvable, so it has to run before the first icon or sheet with
    // an image is used. The call matters when the resources are linked from a static library,
    // where the linker may drop their automatic registration. The argument is the base name of the
    // resource collection, not a string or a variable.
    Q_INIT_RESOURCE(res_images);
}

// The counterpart of registerImageResources. After it the image paths no longer resolve through
// this collection, so it belongs after the last use of the icons.
void unregisterImageResources()
{
    Q_CLEANUP_RESOURCE(res_images);
}
