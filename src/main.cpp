/*
 * Builds the main window's controls and routes what happens in them: edition buttons filter the
 * catalogue, the search text goes to the page in front, and a chosen tool gets a page in the
 * stack. The constructor prepares the first frame, while the window icon and the version request
 * wait for afterFirstPaint, reached through the event filter or a timer. A desktop theme change
 * enters on the listener's thread through the gate, is queued to slotChangeTheme and ends in
 * setUI, which restyles the window, the opened tools and the settings dialog. The destructor
 * depends on its order: helper thread, gate, request, tools, window, catalogue.
 */
#include "main.h"

#include "modules/core/functions.h"
#include "modules/core/http.h"
#include "modules/core/jsontext.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "modules/core/shell.h"
#include "products.h"
#include "widgets/framework/style.h"
#include "widgets/framework/svgIcon.h"
#include "widgets/framework/toolSet.h"
#include "widgets/framework/tools.h"
#include "widgets/framework/ui.h"
#include "widgets/framework/wSettings.h"
#include "widgets/framework/windowBuffer.h"

#include <QButtonGroup>
#include <QEvent>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QToolButton>

#include <exception>
#include <mutex>
#include <system_error>

// The listener thread reaches Main only through this gate; Main closes it when it goes.
struct Main::ThemeGate {
    // Held by the callback for the whole call into Main, so the destructor cannot clear the
    // pointer while such a call is running.
    std::mutex mutex;
    // Read and cleared under the mutex; null tells a late callback that there is nobody left to
    // inform.
    Main *main = nullptr;
};

WMainWindow::WMainWindow(QWidget *parent) : QMainWindow(parent)
{
    setupUi(this);
}

Main::Main(QObject *parent) : Main(new WMainWindow(), parent) {}

// The window belongs to Main from here on: the destructor deletes it, so the caller must not.
Main::Main(WMainWindow *window, QObject *parent)
    : QObject(parent), wMainWindow(window), themeGate(std::make_shared<ThemeGate>())
{
    // No lock is needed yet, because a callback can be had only from a constructed Main.
    themeGate->main = this;
    WMainWindow *w = wMainWindow;
    w->resize(1234, 789);
    // Made after the resize, so it is handed a window that already has its starting size.
    windowBuffer = std::make_unique<WindowBuffer>(w);
    w->setWindowTitle(APP().productName);
    // All eight start hidden; setUI shows those that the edition puts into btnProducts, so a
    // single-product edition ends up with favourites and home.
    for (QToolButton *b : {w->btnHome, w->btnFavorites, w->btnImage, w->btnAudio, w->btnVideo, w->btnBook,
                           w->btnPDF, w->btnTool})
        b->setVisible(false);

    btnProducts.append({w->btnFavorites, {Icons::favorites(), QString()}});
    if (APP().className == QLatin1String("QuilloUltra")) {
        btnProducts.append({w->btnHome, {Icons::home(), QStringLiteral("QuilloUltra")}});
        btnProducts.append({w->btnImage, {Icons::image(), QStringLiteral("QuilloImage")}});
        btnProducts.append({w->btnAudio, {Icons::audio(), QStringLiteral("QuilloAudio")}});
        btnProducts.append({w->btnVideo, {Icons::video(), QStringLiteral("QuilloVideo")}});
        btnProducts.append({w->btnBook, {Icons::book(), QStringLiteral("QuilloBook")}});
        btnProducts.append({w->btnPDF, {Icons::pdf(), QStringLiteral("QuilloPDF")}});
        btnProducts.append({w->btnTool, {Icons::tool(), QStringLiteral("QuilloTool")}});
    } else {
        btnProducts.append({w->btnHome, {Icons::home(), APP().className}});
    }
    // Has to be set before setUI runs below, which gives this button the selected style.
    currentProductBtn = w->btnHome;

    grpProduct = new QButtonGroup(this);
    for (const auto &entry : std::as_const(btnProducts))
        grpProduct->addButton(entry.first);
    connect(grpProduct, &QButtonGroup::buttonClicked, this, &Main::slotGrpProduct);

    w->txtSearch->setMinimumHeight(30);
    w->txtSearch->initUI(::tr("Search"));
    w->txtSearch->setToolTip(::tr("Search something"));
    w->txtSearch->clearFocus();
    connect(w->txtSearch, &QLineEdit::textChanged, this, &Main::search);

    w->btnSettings->setToolTip(::tr("Settings"));

    toolSet = new ToolSet(this);
    connect(toolSet, &ToolSet::signalOpenTool, this, &Main::slotOpenTool);

    connect(w->btnSettings, &QToolButton::clicked, this, &Main::slotBtnSettings);
    w->btnUpdate->hide();
    connect(w->btnUpdate, &QToolButton::clicked, this, &Main::slotBtnUpdate);

    // Queued, because the signal is emitted on the listener's thread with the gate locked: the
    // slot then runs later on the interface thread, outside the lock.
    connect(this, &Main::signChangeTheme, this, &Main::slotChangeTheme, Qt::QueuedConnection);
    connect(this, &Main::signSetUI, this, &Main::setUI);
    // Needs toolSet and btnProducts in place. No tool is open and no dialog exists yet, so this
    // pass covers the window, the search box and the catalogue.
    setUI();

    connect(this, &Main::signNewestVersion, this, &Main::setNewestVersion);
    // The window icon (the edition's drawing rendered at every size the window manager takes)
    // and the version check (network stack, proxy lookup, TLS library) wait for the window's
    // first paint, so they never delay it; a window that is never painted still gets both.
    w->installEventFilter(this);
    // This timer fires even when the paint came first, so afterFirstPaint has to bear being called
    // twice.
    QTimer::singleShot(VersionCheckLatestMs, this, &Main::afterFirstPaint);
    // The top bar's icons are drawn on another thread while the window is being built and
    // shown (the theme is known by now); the sizes are those setUI gives the buttons. Started
    // last, as nothing after it may throw.
    QList<QPair<QString, QSize>> icons{{Icons::settings(), QSize(32, 32)}, {Icons::search(), QSize(16, 16)}};
    // The list is copied into the thread's function, so the thread reads nothing that belongs to
    // Main.
    for (const auto &entry : std::as_const(btnProducts))
        icons.append({entry.second.icon, QSize(32, 32)});
    try {
        iconDrawing = std::thread([icons] {
            // An exception leaving a thread's function would end the program.
            try {
                prepareSvgIcons(icons);
            } catch (...) {
                // They are then drawn when first painted, as without a thread.
            }
        });
    } catch (const std::system_error &) {
    }
}

bool Main::eventFilter(QObject *watched, QEvent *event)
{
    // Works once: the flag and the removal of the filter keep later paints from scheduling more
    // calls.
    if (watched == wMainWindow && event->type() == QEvent::Paint && !firstPaintSeen) {
        firstPaintSeen = true;
        wMainWindow->removeEventFilter(this);
        // The filter sees the event before the window handles it; the zero timer puts the work
        // behind the paint now starting.
        QTimer::singleShot(0, this, &Main::afterFirstPaint);
    }
    return QObject::eventFilter(watched, event);
}

void Main::afterFirstPaint()
{
    // Whichever call comes first joins the thread. A second one finds it no longer joinable, the
    // buffer gone, the icon set and the version check marked as started.
    if (iconDrawing.joinable())
        iconDrawing.join();
    windowBuffer.reset();
    if (wMainWindow->windowIcon().isNull())
        wMainWindow->setWindowIcon(svgIcon(APP().icon));
    startVersionCheckOnce();
}

void Main::startVersionCheckOnce()
{
    // A request already made (by an earlier call) is the check of this start.
    if (versionCheckStarted || network)
        return;
    versionCheckStarted = true;
    // When the timer wins, no paint has removed the filter yet, and from here on there is nothing
    // left for it to start.
    wMainWindow->removeEventFilter(this);
    checkNewestVersion();
}

Main::~Main()
{
    // Destroying a thread object that is still joinable would terminate the program.
    if (iconDrawing.joinable())
        iconDrawing.join();
    windowBuffer.reset();
    {
        // Waits for a callback that is inside Main. Callbacks kept by the listener share ownership
        // of the gate, so they can still lock it afterwards and find null.
        std::lock_guard<std::mutex> lock(themeGate->mutex);
        themeGate->main = nullptr;
    }
    dropNetwork();   // aborts a version request still under way
    // Tools first, each stopped and joined while it is still whole (a worker may be inside
    // its doTask), then the window with every view, then the catalogue whose model and
    // painter the view used.
    const QList<BaseTool *> tools = openedTools;
    // Emptied before the tools stop, so a search or a theme pass in the meantime would not walk
    // over tools that are going away.
    openedTools.clear();
    for (BaseTool *tool : tools)
        tool->shutDown();
    // A separate step after the loop: every tool has been shut down before the first one is
    // deleted.
    qDeleteAll(tools);
    delete wMainWindow;
    delete toolSet;
}

void Main::run()
{
    wMainWindow->show();
    // The catalogue's cards are laid out now that the view has its size: left to the view's
    // first paint, the layout would mark the view dirty again and paint it a second time.
    wMainWindow->viewToolSet->doItemsLayout();
}

void Main::search(const QString &txt)
{
    // Three pages count as the catalogue. With any other page in front the text goes to the tool
    // owning that page, and is dropped if none does.
    QWidget *current = wMainWindow->stackMain->currentWidget();
    if (current == wMainWindow->pageToolSet || current == wMainWindow->pageNoFavorites
        || current == toolSet->pageEmpty) {
        logInfo(QStringLiteral("Search in tool set page."));
        toolSet->search(txt);
        return;
    }
    for (BaseTool *tool : std::as_const(openedTools)) {
        if (tool->pageTool == current) {
            logInfo(QStringLiteral("Search in ") + tool->name() + QStringLiteral(" page."));
            tool->search(txt);
            return;
        }
    }
}

void Main::slotOpenTool(const ToolInfo *toolItem)
{
    logInfo(QStringLiteral("Open tool page."));
    if (!toolItem)
        return;
    BaseTool *tool = nullptr;
    for (BaseTool *t : std::as_const(openedTools)) {
        // Tools are told apart by the address of their ToolInfo, not by name, so those objects
        // must stay where they are while Main lives.
        if (&t->toolInfo() == toolItem) {
            logInfo(QStringLiteral("The tool is opened."));
            tool = t;
            break;
        }
    }
    if (!tool) {
        // Created on the first opening and kept until the destructor, so opening the tool again
        // brings back the same page.
        tool = toolItem->create(this);
        openedTools.append(tool);
        wMainWindow->stackMain->addWidget(tool->pageTool);
    }
    wMainWindow->stackMain->setCurrentWidget(tool->pageTool);
}

void Main::slotGrpProduct(QAbstractButton *button)
{
    // Remembered so that the next setUI marks the same button as selected.
    currentProductBtn = qobject_cast<QToolButton *>(button);
    QString product;
    for (const auto &entry : std::as_const(btnProducts)) {
        if (entry.first == button) {
            entry.first->setStyleSheet(StyleSheet::toolbuttonProductSelect());
            product = entry.second.product;
        } else {
            entry.first->setStyleSheet(StyleSheet::toolbuttonProduct());
        }
    }
    // The favourites button has an empty product, so the flag is what tells the catalogue to show
    // favourites.
    toolSet->updateToolSetView(product, button == wMainWindow->btnFavorites);
}

void Main::setUI()
{
    WMainWindow *w = wMainWindow;
    logInfo(QStringLiteral("Update software theme to: ") + Theme::theme());
    w->setStyleSheet(StyleSheet::widget(QStringLiteral("#wMainWindow")));
    w->wTop->setStyleSheet(StyleSheet::widgetBlock(QStringLiteral("#wTop")));

    // Filled anew on each pass with the icons as Icons names them now.
    btnTools = {{w->btnSettings, Icons::settings()}, {w->btnUpdate, Icons::update()}};
    for (const auto &[button, icon] : std::as_const(btnTools)) {
        button->setIcon(svgIcon(icon));
        button->setIconSize(QSize(32, 32));
        button->resize(QSize(36, 36));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setStyleSheet(StyleSheet::toolbuttonBlock());
    }
    for (const auto &[button, record] : std::as_const(btnProducts)) {
        button->setVisible(true);
        button->setIcon(svgIcon(record.icon));
        button->setIconSize(QSize(32, 32));
        button->resize(QSize(60, 60));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setStyleSheet(StyleSheet::toolbuttonProduct());
    }
    // The loop above gave all product buttons the plain style; this one brings the selection back.
    for (const auto &entry : std::as_const(btnProducts))
        entry.first->setStyleSheet(entry.first == currentProductBtn ? StyleSheet::toolbuttonProductSelect()
                                                                    : StyleSheet::toolbuttonProduct());
    // Asks Icons again, whereas the records in btnProducts keep what it returned during
    // construction.
    const QList<QPair<QToolButton *, QString>> icons{
        {w->btnHome, Icons::home()},   {w->btnFavorites, Icons::favorites()}, {w->btnImage, Icons::image()},
        {w->btnAudio, Icons::audio()}, {w->btnVideo, Icons::video()},         {w->btnBook, Icons::book()},
        {w->btnPDF, Icons::pdf()},     {w->btnTool, Icons::tool()}};
    for (const auto &[button, icon] : icons)
        button->setIcon(svgIcon(icon));

    for (BaseTool *tool : std::as_const(openedTools))
        tool->setUI();
    w->txtSearch->setUI();
    toolSet->setUI();
    // The QPointer turns null once the dialog is destroyed, so a dialog that is gone is skipped.
    if (wSettings) {
        // setUI runs as a slot, and Qt does not support exceptions passing through signal
        // delivery.
        try {
            wSettings->setUI();
        } catch (const std::exception &e) {
            logError(QStringLiteral("eval dialog: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            logError(QStringLiteral("eval dialog: unknown error"));
        }
    }
}

void Main::thChangeTheme(const QString &theme)
{
    // Runs on the listener's thread, so it must not touch a widget; the queued connection copies
    // the name for the other thread.
    Q_EMIT signChangeTheme(theme);
}

std::function<void(const QString &)> Main::themeCallback()
{
    // The callback holds the gate and not Main itself, which is why it may outlive Main.
    std::shared_ptr<ThemeGate> gate = themeGate;
    return [gate](const QString &theme) {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->main)
            gate->main->thChangeTheme(theme);
    };
}

void Main::slotChangeTheme(const QString &theme)
{
    logInfo(QStringLiteral("Detect OS change the theme to: ") + theme);
    // A theme the user picked by name stays; just "auto" follows the desktop.
    if (PROFILE().text(QStringLiteral("theme")) != QLatin1String("auto"))
        return;
    Theme::setTheme(theme.toLower());
    Q_EMIT signSetUI();
}

void Main::slotBtnSettings()
{
    // A previous dialog is deleted by the event loop later, while the pointer moves on to the new
    // one at once.
    if (wSettings)
        wSettings->deleteLater();
    wSettings = new WSettings(wMainWindow);
    connect(wSettings, &WSettings::signTheme, this, &Main::setUI);
    // Runs its own event loop until the dialog closes, so a theme change or the version reply can
    // still arrive meanwhile.
    wSettings->exec();
}

// ---- new-version check -----------------------------------------------------------------
// Asynchronous on the interface thread: nothing outlives Main and nothing waits at quit.

bool Main::isVersionText(const QString &version)
{
    // "1.2.10" fits, "v1.2" and "1..2" do not. Nine digits at most keep each number, up to
    // 999999999, within a 32-bit int.
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})*$"));
    return !version.isEmpty() && version.size() <= MaxVersionLength && form.match(version).hasMatch();
}

void Main::dropNetwork()
{
    // Deleting the post aborts it without waiting; its answer never arrives.
    delete network;
    // Must become null: startVersionCheckOnce tests the pointer, and the next call here deletes it
    // again.
    network = nullptr;
}

void Main::checkNewestVersion()
{
    requestNewestVersion(APP().apiLink + QStringLiteral("update"));
}

void Main::requestNewestVersion(const QString &link)
{
    nlohmann::ordered_json data;
    // Sent as text, not as a number: 7 becomes {"pid":"7"}.
    data["pid"] = QString::number(APP().pid).toStdString();
    // An earlier request goes first, so two answers can never compete.
    dropNetwork();
    // A reply larger than any version answer is not read further.
    network = new HttpPost(link, jsonText(data), HTTP_TIMEOUT_MS, MaxReplyBytes, this);
    HttpPost *post = network;
    // The post is not deleted when it finishes, since its own signal is still being delivered; it
    // stays until the next request or the destructor.
    connect(post, &HttpPost::finished, this, [this, post] { newestVersionReply(post->result()); });
}

void Main::newestVersionReply(const HttpResult &reply)
{
    const QString url = reply.url;
    if (reply.tooLong) {
        logError(QStringLiteral("Http post error: the reply is longer than %1 bytes").arg(MaxReplyBytes));
        return;
    }
    // Tested before the status range, so a request without an HTTP status is logged with its own
    // error text.
    if (reply.status < 0) {
        logError(QStringLiteral("Http post error: ") + reply.errorText);
        return;
    }
    const int status = reply.status;
    logInfo(QStringLiteral("http post response code: ") + QString::number(status));
    if (status < 200 || status > 299) {
        // For example 503 is a server error, 404 a client error and 302 an unexpected status.
        const QString kind = status >= 500   ? QStringLiteral(" Server Error: ")
                             : status >= 400 ? QStringLiteral(" Client Error: ")
                                             : QStringLiteral(" Unexpected Status: ");
        logError(QStringLiteral("Http post http error: ") + QString::number(status) + kind + reply.reason
                 + QStringLiteral(" for url: ") + url);
        return;
    }
    const QByteArray &raw = reply.body;
    if (raw.size() > MaxReplyBytes) {
        logError(QStringLiteral("Http post error: the reply is longer than %1 bytes").arg(MaxReplyBytes));
        return;
    }
    // Reached with a 2xx status, when the request failed all the same.
    if (reply.failed) {
        logError(QStringLiteral("Http post error: ") + reply.errorText);
        return;
    }
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(raw);
    if (utf8.hasError()) {
        logError(QStringLiteral("Http post error: the reply is not valid UTF-8"));
        return;
    }
    // One log line, whatever line breaks the server sent.
    QString oneLine = text;
    // The pair goes first, so that it turns into one space and not two.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    logInfo(QStringLiteral("http post response content: ") + oneLine);
    checkNewestVersionText(text);
}

void Main::checkNewestVersionText(const QString &ret)
{
    if (ret.isEmpty())
        return;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(ret.toUtf8(), &err);
    // The three tests build on each other; the first that fails supplies the text for the log.
    QString failure;
    if (err.error != QJsonParseError::NoError)
        failure = err.errorString();
    else if (!doc.isObject())
        failure = QStringLiteral("the reply is not a JSON object");
    else if (!doc.object().value(QStringLiteral("version")).isString())
        failure = QStringLiteral("the reply has no version text");
    if (!failure.isEmpty()) {
        logError(QStringLiteral("Get newest version: ") + failure);
        return;
    }
    const QString version = doc.object().value(QStringLiteral("version")).toString();
    // Checked before the text is compared, logged as the newest version or shown in the tooltip.
    if (!isVersionText(version)) {
        logError(QStringLiteral("Get newest version: the version is not made of dot-separated whole numbers"));
        return;
    }
    const bool needUpdate = cmpVersion(version, APP().ver);
    if (needUpdate)
        Q_EMIT signNewestVersion(version);
    logInfo(QStringLiteral("Current version: ") + APP().ver);
    logInfo(QStringLiteral("Newest version from server: ") + version);
    logInfo(QStringLiteral("Need update: ") + (needUpdate ? QStringLiteral("True") : QStringLiteral("False")));
}

void Main::setNewestVersion(const QString &newVersion)
{
    // Escaped because a tooltip that looks like HTML is rendered as such, and this public slot
    // takes any text.
    wMainWindow->btnUpdate->setToolTip(QStringLiteral("New version: ") + newVersion.toHtmlEscaped());
    wMainWindow->btnUpdate->show();
}

void Main::slotBtnUpdate()
{
    // Only the address built into the edition, never anything from the reply.
    openUrl(QUrl(APP().productLink));
}

