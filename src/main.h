#pragma once
// The controller of the main window: edition buttons, search, catalogue, tool pages,
// theme passes and the new-version check.
#include "ui_wMainWindow.h"

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

class QAbstractButton;
class QButtonGroup;
class QToolButton;
class BaseTool;
class HttpPost;
class ToolSet;
class WSettings;
class WindowBuffer;
struct HttpResult;
struct ToolInfo;

class WMainWindow : public QMainWindow, public Ui_wMainWindow {
    Q_OBJECT
public:
    explicit WMainWindow(QWidget *parent = nullptr);
};

// What an edition button shows and filters by; an empty product is the favourites button.
struct ButtonMapProduct {
    QString icon;
    QString product;
};

class Main : public QObject {
    Q_OBJECT
    // Tools take the parent of their dialogs from here.
    Q_PROPERTY(QWidget *wMainWindow READ window CONSTANT)
public:
    explicit Main(QObject *parent = nullptr);
    // Takes a window made beforehand (start-up makes it while the desktop is asked for its theme).
    explicit Main(WMainWindow *window, QObject *parent = nullptr);
    ~Main() override;

    void run();
    QWidget *window() const { return wMainWindow; }

    // A reply of the version service is accepted only as dot-separated whole numbers.
    static bool isVersionText(const QString &version);
    static constexpr int MaxVersionLength = 32;
    // The most of a version reply that is read.
    static constexpr qint64 MaxReplyBytes = 64 * 1024;
    // The version check starts after the first paint, or this long after construction when
    // the window is not painted by then.
    static constexpr int VersionCheckLatestMs = 2000;

    // Called by the desktop's theme listener on its own thread. It only hands the name to
    // the interface thread; the profile check, the switch and the pass run there.
    void thChangeTheme(const QString &theme);
    // A callback for the platform's theme listener that stays harmless after Main is gone.
    std::function<void(const QString &)> themeCallback();

    WMainWindow *wMainWindow;
    QList<BaseTool *> openedTools;
    QList<QPair<QToolButton *, ButtonMapProduct>> btnProducts;
    QToolButton *currentProductBtn = nullptr;
    QButtonGroup *grpProduct = nullptr;
    ToolSet *toolSet = nullptr;
    QList<QPair<QToolButton *, QString>> btnTools;
    QPointer<WSettings> wSettings;

public Q_SLOTS:
    void search(const QString &txt);
    void slotOpenTool(const ToolInfo *toolItem);
    void slotGrpProduct(QAbstractButton *button);
    void setUI();
    void slotBtnSettings();
    void checkNewestVersion();
    // The same request to another address (the check of the tests).
    void requestNewestVersion(const QString &link);
    void setNewestVersion(const QString &newVersion);
    void slotBtnUpdate();
    void slotChangeTheme(const QString &theme);

Q_SIGNALS:
    void signSetUI();
    void signNewestVersion(const QString &version);
    void signChangeTheme(const QString &theme);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void afterFirstPaint();
    void startVersionCheckOnce();
    void newestVersionReply(const HttpResult &reply);
    void dropNetwork();
    void checkNewestVersionText(const QString &ret);

    struct ThemeGate;
    std::shared_ptr<ThemeGate> themeGate;
    HttpPost *network = nullptr;  // the version request, kept until the next one or the end
    bool versionCheckStarted = false;
    bool firstPaintSeen = false;
    std::thread iconDrawing;   // the top bar's icons, drawn ahead of the first paint
    std::unique_ptr<WindowBuffer> windowBuffer;   // brought in ahead of the first paint
};
