/*
 * Builds the settings dialog on its generated form and connects its controls to the profile, the
 * theme and the platform layer. The constructor creates the remaining widgets, fills them from the
 * profile, ties each side button to its page and ends with setUI(), which needs all of them in
 * place. A click on a side button updates curBtn, switches the page and runs setUI() again. A
 * theme choice is stored first and applied only if it differs from the theme in use; then
 * signTheme goes out, and the dialog takes the new colors when setUI() is next called.
 */
#include "widgets/framework/wSettings.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include "modules/core/functions.h"
#include "widgets/framework/svgIcon.h"
#include "widgets/framework/widgetHelpers.h"
#include "platform/platform.h"
#include "products.h"
#include "widgets/framework/dialogs.h"
#include "widgets/framework/style.h"

namespace {
// An address as it may stand inside an HTML attribute: percent-encoded, then HTML-escaped,
// so a build setting can never break out of the link.
QString hrefText(const QString &address)
{
    // The order matters: percent-encoding works on the raw address, so a space becomes %20, and
    // HTML escaping then treats what is left, such as an ampersand. Escaping first would make the
    // HTML entities part of the address.
    return QUrl(address).toString(QUrl::FullyEncoded).toHtmlEscaped();
}
} // namespace

WSettings::WSettings(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    resize(600, 400);
    setMinimumSize(550, 300);
    setWindowTitle(::tr("Settings"));

    // The folder chooser first opens here, not at the stored output path; after a choice,
    // changeOutput() moves it to the chosen folder.
    preSelPath = USERPATH();

    grpSettings = new QButtonGroup(this);
    grpSettings->addButton(btnGeneral);
    grpSettings->addButton(btnAbout);
    for (QAbstractButton *b : grpSettings->buttons())
        b->setFixedHeight(30);
    connect(grpSettings, &QButtonGroup::buttonClicked, this, &WSettings::barButtonsClick);

    // Output folder.
    labOutput = new QLabel(::tr("Output directory"));
    btnOutput = new QPushButton();
    const QString outputPath = PROFILE().text(QStringLiteral("outputPath"));
    btnOutput->setText(outputPath);
    // The button is at most 300 pixels wide, so the tooltip carries the whole path when the text
    // is cut off.
    btnOutput->setToolTip(outputPath);
    btnOutput->setCursor(Qt::PointingHandCursor);
    btnOutput->setMaximumWidth(300);
    btnChangeOut = new QPushButton(::tr("Change"));
    // Measured once, with the font the button has before any sheet is set.
    const QSize textSize = FONTMCS(btnChangeOut);
    // Adds room around the text: a label measuring 50 by 15 gives a button of 100 by 30. The size
    // is fixed, so later style sheets do not change it.
    btnChangeOut->setFixedSize(textSize.width() + 50, textSize.height() + 15);
    auto *layOutput = new QHBoxLayout();
    layOutput->addWidget(btnOutput);
    layOutput->addWidget(btnChangeOut);
    layOutput->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Ignored));
    connect(btnOutput, &QPushButton::clicked, this, &WSettings::openOutput);
    connect(btnChangeOut, &QPushButton::clicked, this, &WSettings::changeOutput);

    // Appearance.
    labTheme = new QLabel(::tr("Appearance"));
    radioLight = new QRadioButton(::tr("Light"));
    radioDark = new QRadioButton(::tr("Dark"));
    radioAuto = new QRadioButton(::tr("Auto"));
    grpTheme = new QButtonGroup(this);
    grpTheme->addButton(radioLight);
    grpTheme->addButton(radioDark);
    grpTheme->addButton(radioAuto);
    connect(grpTheme, &QButtonGroup::buttonClicked, this, &WSettings::themeChanged);
    auto *layTheme = new QHBoxLayout();
    layTheme->setContentsMargins(0, 0, 0, 0);
    layTheme->setSpacing(50);
    layTheme->addWidget(radioLight);
    layTheme->addWidget(radioDark);
    layTheme->addWidget(radioAuto);
    layTheme->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // Reflects the stored choice; setChecked does not reach themeChanged, which follows clicks.
    const QString stored = PROFILE().text(QStringLiteral("theme"));
    // An empty or unknown value leaves all three buttons unchecked. themeChanged() stores
    // Theme::light() and Theme::dark(), so those must stay equal to the words compared here, or
    // the choice will not show when the dialog is built again.
    if (stored == QLatin1String("light"))
        radioLight->setChecked(true);
    else if (stored == QLatin1String("dark"))
        radioDark->setChecked(true);
    else if (stored == QLatin1String("auto"))
        radioAuto->setChecked(true);

    // The labels and buttons above were made without a parent; adding them to this layout gives
    // them one, which then deletes them.
    auto *layGeneral = new QVBoxLayout(scrollAreaGeneral);
    layGeneral->setContentsMargins(0, 0, 0, 0);
    layGeneral->setSpacing(10);
    layGeneral->setAlignment(Qt::AlignTop);
    layGeneral->addWidget(labOutput);
    layGeneral->addLayout(layOutput);
    layGeneral->addWidget(labTheme);
    layGeneral->addLayout(layTheme);

    // About page. Links go to the platform layer rather than straight to the desktop.
    labAbout = new QLabel();
    // If this were true, the label would open links itself and linkActivated would not be emitted.
    labAbout->setOpenExternalLinks(false);
    labAbout->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(labAbout, &QLabel::linkActivated, this, &WSettings::openLink);
    auto *layAbout = new QVBoxLayout(scrollAreaAbout);
    layAbout->setContentsMargins(0, 0, 0, 0);
    layAbout->setSpacing(0);
    layAbout->setAlignment(Qt::AlignTop);
    btnTitle = new QPushButton(scrollAreaAbout);
    btnTitle->setText(QStringLiteral("    ") + APP().title + QStringLiteral(" v") + APP().ver);
    btnTitle->setIcon(svgIcon(APP().icon));
    btnTitle->setIconSize(QSize(40, 40));
    layAbout->addWidget(btnTitle);
    layAbout->addWidget(labAbout);
    layAbout->addItem(new QSpacerItem(20, 20, QSizePolicy::Ignored, QSizePolicy::Fixed));

    // Named like the form's widgets, so sheets and tests can find them.
    labOutput->setObjectName(QStringLiteral("labOutput"));
    btnOutput->setObjectName(QStringLiteral("btnOutput"));
    btnChangeOut->setObjectName(QStringLiteral("btnChangeOut"));
    labTheme->setObjectName(QStringLiteral("labTheme"));
    radioLight->setObjectName(QStringLiteral("radioLight"));
    radioDark->setObjectName(QStringLiteral("radioDark"));
    radioAuto->setObjectName(QStringLiteral("radioAuto"));
    btnTitle->setObjectName(QStringLiteral("btnTitle"));
    labAbout->setObjectName(QStringLiteral("labAbout"));

    // curBtn, the page map and the visible page must agree before setUI() runs, because it marks
    // curBtn as the selected button.
    curBtn = btnGeneral;
    pages.insert(btnGeneral, pageGeneral);
    pages.insert(btnAbout, pageAbout);
    stackSettings->setCurrentWidget(pageGeneral);

    setUI();
}

void WSettings::setUI()
{
    setStyleSheet(StyleSheet::widget(QStringLiteral("#wSettings")));
    wBar->setStyleSheet(StyleSheet::widgetBlock(QStringLiteral("#wBar")));
    // The selected look depends on curBtn alone, not on the button's checked state, so set curBtn
    // before calling this.
    for (QAbstractButton *b : grpSettings->buttons())
        b->setStyleSheet(b == curBtn ? StyleSheet::buttonGrpSelect() : StyleSheet::buttonGrpNormal());
    areaGeneral->setStyleSheet(StyleSheet::scrollArea());
    areaAbout->setStyleSheet(StyleSheet::scrollArea());
    QWidget *general = areaGeneral->widget();
    // Builds an ID selector from the widget's object name, so a widget named "page" gives "#page".
    // Renaming it in the form needs no change here.
    general->setStyleSheet(StyleSheet::widget(QLatin1Char('#') + general->objectName()));
    labOutput->setStyleSheet(StyleSheet::label());
    btnOutput->setStyleSheet(StyleSheet::buttonText());
    btnChangeOut->setStyleSheet(StyleSheet::button());
    labTheme->setStyleSheet(StyleSheet::label());
    for (QAbstractButton *b : grpTheme->buttons())
        b->setStyleSheet(StyleSheet::radiobox());
    QWidget *about = areaAbout->widget();
    about->setStyleSheet(StyleSheet::widget(QLatin1Char('#') + about->objectName()));
    labAbout->setStyleSheet(StyleSheet::label());
    btnTitle->setStyleSheet(StyleSheet::buttonIcon());
    // The link color is written into the HTML itself, so a style sheet cannot change it and the
    // text has to be rebuilt.
    labAbout->setText(htmlAbout());
}

// Joins the table from fixed markup and the product's contact, link and title. Each value is
// encoded for its place: hrefText() inside an href, plain HTML escaping where it is shown as text.
// A new value needs the same treatment.
QString WSettings::htmlAbout() const
{
    const Product &app = APP();
    const QString pad = QStringLiteral("        ");
    const QString link = Colors::textLink();
    const QString contact = app.contact;
    const QStringList lines{
        QStringLiteral("<table width=\"100%\" height=\"100%\" border=\"0\"  cellpadding=\"0\" cellspacing=\"0\">"),
        pad,
        pad + QStringLiteral("<tr><td width=\"100%\" align=\"center\" colspan=\"2\"></td></tr>"),
        pad,
        pad + QStringLiteral("<tr>"),
        pad + QStringLiteral("<td width=\"100%\" align=\"right\" style=\"padding: 5px\">") + ::tr("Contact")
            + QStringLiteral(": </td>"),
        pad + QStringLiteral("<td width=\"100%\" align=\"left\" style=\"padding: 5px\"><a href=\"")
            + hrefText(QStringLiteral("mailto:") + contact) + QStringLiteral("\"><span style=\"color:") + link
            + QStringLiteral(";\">") + contact.toHtmlEscaped() + QStringLiteral("</span></a></td>"),
        pad + QStringLiteral("</tr>"),
        QString(),
        pad + QStringLiteral("<tr>"),
        pad + QStringLiteral("<td width=\"100%\" align=\"right\" style=\"padding: 5px\">") + ::tr("Help")
            + QStringLiteral(": </td>"),
        pad + QStringLiteral("<td width=\"100%\" align=\"left\" style=\"padding: 5px\"><a href=\"")
            + hrefText(app.productLink) + QStringLiteral("\"><span style=\"color:") + link + QStringLiteral(";\">")
            + app.title.toHtmlEscaped() + QStringLiteral("</span></a></td>"),
        pad + QStringLiteral("</tr>"),
        pad + QStringLiteral("</table>"),
        pad,
    };
    return lines.join(QLatin1Char('\n'));
}

// A button with no entry in `pages` leaves the shown page alone but still becomes curBtn and gets
// the selected look.
void WSettings::barButtonsClick(QAbstractButton *button)
{
    curBtn = button;
    if (QWidget *page = pages.value(button))
        stackSettings->setCurrentWidget(page);
    setUI();
}

// Separates the stored choice from the theme in use: "auto" is stored as it is, while `wanted`
// becomes the system's theme. Going from dark to auto on a dark system therefore updates the
// profile but emits no signal.
void WSettings::themeChanged(QAbstractButton *button)
{
    QString chosen;
    if (button == radioLight)
        chosen = Theme::light();
    else if (button == radioDark)
        chosen = Theme::dark();
    else if (button == radioAuto)
        chosen = QStringLiteral("auto");
    else
        return;
    // Clicking the choice that is already stored ends here, so it does not look up the system
    // theme again.
    if (chosen == PROFILE().text(QStringLiteral("theme")))
        return;
    PROFILE().setValue(QStringLiteral("theme"), chosen);

    QString wanted = chosen;
    if (chosen == QLatin1String("auto")) {
        // Lowercased to match the names used by Theme, so "Dark" becomes "dark". An empty answer
        // keeps the current theme, though "auto" is already stored.
        wanted = platform().systemTheme().toLower();
        if (wanted.isEmpty())
            return;
    }
    if (wanted != Theme::theme()) {
        // The theme is set before the signal, so that slots reading Theme::theme() or restyling
        // widgets get the new one.
        Theme::setTheme(wanted);
        Q_EMIT signTheme();
    }
}

// Reads the path from the profile at each click, so it follows changeOutput() without any copy
// kept here.
void WSettings::openOutput()
{
    // A file URL built from the path, so folders with "#", "%" or "?" in their names still open.
    platform().openUrl(QUrl::fromLocalFile(PROFILE().text(QStringLiteral("outputPath"))));
}

void WSettings::changeOutput()
{
    // An empty result leaves the profile, the button and preSelPath as they were.
    const QString chosen = selDlgDir(preSelPath, this);
    if (chosen.isEmpty())
        return;
    PROFILE().setValue(QStringLiteral("outputPath"), chosen);
    preSelPath = chosen;
    // Read back from the profile, so the button shows the stored value that openOutput() will use.
    const QString outputPath = PROFILE().text(QStringLiteral("outputPath"));
    btnOutput->setText(outputPath);
    btnOutput->setToolTip(outputPath);
}

// The link comes from an href made by hrefText(), so it is already a URL and is parsed as one,
// unlike the folder path in openOutput().
void WSettings::openLink(const QString &link)
{
    platform().openUrl(QUrl(link));
}
