// The process entry of every edition: application, edition, log, profile, theme, main
// window, theme listener, event loop.
#include "products.h"

#include "main.h"
#include "modules/core/log.h"
#include "modules/core/paths.h"
#include "modules/core/profile.h"
#include "modules/helpers/runner.h"
#include "modules/core/stop.h"
#include "modules/core/temporaries.h"
#include "platform/platform.h"
#include "widgets/audio/audioTools.h"
#include "widgets/books/bookTools.h"
#include "widgets/clean/cleanTools.h"
#include "widgets/images/imageTools.h"
#include "widgets/pdf/pdfTools.h"
#include "widgets/video/videoTools.h"
#include "widgets/files/miscTools.h"
#include "widgets/framework/style.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QFontDatabase>
#include <QTimer>

#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The tool modules register in this order; each keeps only the tools of the running edition.
void registerTools()
{
    registerImageTools();
    registerAudioTools();
    registerVideoTools();
    registerBookTools();
    registerPdfTools();
    registerMiscTools();
    registerCleanTools();
}

// How long start-up waits for the desktop's theme. A desktop that answers at all answers in
// a few milliseconds; a later answer is taken as a change of the setting once the window is up.
constexpr int ThemeWaitMs = 50;

// Where a late answer of the desktop goes: the main window's theme callback once it exists.
struct LateTheme {
    std::mutex mutex;
    std::function<void(const QString &)> deliver;
};

// Chooses the theme from the stored setting, asking the desktop only for "auto".
void chooseTheme(const QString &stored, const std::shared_ptr<LateTheme> &late)
{
    if (stored == QLatin1String("light") || stored == QLatin1String("dark")) {
        Theme::setTheme(stored);
    } else if (stored == QLatin1String("auto")) {
        const QString os = platform()
                               .systemThemeWithin(ThemeWaitMs,
                                                  [late](const QString &theme) {
                                                      std::function<void(const QString &)> deliver;
                                                      {
                                                          std::lock_guard<std::mutex> lock(late->mutex);
                                                          deliver = late->deliver;
                                                      }
                                                      if (deliver)
                                                          deliver(theme);
                                                  })
                               .toLower();
        logInfo(QStringLiteral("The OS theme is: ") + os);
        if (os == QLatin1String("light") || os == QLatin1String("dark"))
            Theme::setTheme(os);
    }
}

// Start-up measurement (bench/run-startup.sh): after the window's first paint, says so on the
// standard output and quits, as if the window had been closed.
class FirstPaintProbe : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, qApp, [] {
                std::fputs("shown\n", stdout);
                std::fflush(stdout);
                qApp->quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

// Start-up work that needs no application object runs on a thread of its own while the
// application connects to the display and loads its platform plugin. finish() waits for it and
// passes on what it threw; a thread not finished by then is waited for when this goes.
class Beside {
public:
    explicit Beside(std::function<void()> work) : work_(std::move(work))
    {
        // The scheduler tends to queue a new thread on its creator's processor and to move it
        // only later, so for its first milliseconds the two take turns while other processors
        // idle: the thread is started on the others when there are any, and stays there (as do
        // threads its work starts), leaving that processor to the interface thread.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        cpu_set_t others;
        if (otherProcessors(&others))
            pthread_attr_setaffinity_np(&attr, sizeof others, &others);
        started_ = pthread_create(&thread_, &attr, &Beside::body, this) == 0;
        pthread_attr_destroy(&attr);
        if (!started_)
            body(this);   // no thread to be had: the work is done here, in order
    }
    Beside(const Beside &) = delete;
    Beside &operator=(const Beside &) = delete;
    ~Beside() { join(); }

    void finish()
    {
        join();
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    static void *body(void *self)
    {
        auto *beside = static_cast<Beside *>(self);
        try {
            beside->work_();
        } catch (...) {
            beside->error_ = std::current_exception();
        }
        return nullptr;
    }

    static bool otherProcessors(cpu_set_t *others)
    {
        const int current = sched_getcpu();
        if (current < 0 || pthread_getaffinity_np(pthread_self(), sizeof *others, others) != 0)
            return false;
        if (!CPU_ISSET(current, others) || CPU_COUNT(others) < 2)
            return false;
        CPU_CLR(current, others);
        return true;
    }

    void join()
    {
        if (started_) {
            pthread_join(thread_, nullptr);
            started_ = false;
        }
    }

    std::function<void()> work_;
    std::exception_ptr error_;
    pthread_t thread_{};
    bool started_ = false;
};

int run(const QString &className)
{
    // An unknown edition ends here: no window, no folder, no log line.
    const Edition *edition = findEdition(className);
    if (!edition)
        return 0;

    // The edition's folders, log and profile.
    Beside profile([&className] {
        createApp(className);
        initLog(APP().logPath());
        logInfo(QStringLiteral("The software is running..."));
        createProfile(APP());
    });
    // The font configuration, which the first text widget would otherwise read on this thread.
    Beside fonts([] { FcInit(); });

    // No command-line argument reaches Qt; the program reads none itself.
    static int argc = 1;
    static char name[] = "quillo";
    static char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(Product::brand + QLatin1Char('.') + edition->name);
    // On X11 the first text widget connects the accessibility bridge to the session bus and
    // waits for it; the connection is opened here, beside the building of the window, instead.
    std::unique_ptr<Beside> sessionBus;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        sessionBus = std::make_unique<Beside>([] { QDBusConnection::sessionBus(); });
    // The font database (every installed font listed from the font configuration) is filled
    // beside the building of the window too; its functions may be called from any thread.
    fonts.finish();
    Beside fontDatabase([] { QFontDatabase::families(); });

    profile.finish();
    setTemporaryJournal(APP().profilePath());
    const QString stored = PROFILE().text(QStringLiteral("theme"));
    logInfo(QStringLiteral("The saved theme in profile is: ") + stored);
    // The window's widgets take no theme colours until Main styles them: they are made first,
    // while the session bus (which the desktop's theme is asked through) is being connected.
    auto window = std::make_unique<WMainWindow>();
    const auto lateTheme = std::make_shared<LateTheme>();
    chooseTheme(stored, lateTheme);
    logInfo(QStringLiteral("The software theme is: ") + Theme::theme());
    registerImageResources();

    registerTools();
    // Ends after Main (declared after it), whose tools stop and join their threads first.
    struct Temporaries {
        std::thread sweeper;
        ~Temporaries()
        {
            if (sweeper.joinable())
                sweeper.join();
            closeTemporaryJournal();
        }
    } temporaries;
    Main main(window.release());
    FirstPaintProbe probe;
    if (qEnvironmentVariableIsSet("QUILLO_STARTUP_PROBE"))
        main.window()->installEventFilter(&probe);
    main.run();
    // What processes that ended without tidying up left behind goes beside the running window,
    // in every edition's data folder (their journals say what and where).
    temporaries.sweeper = std::thread([] {
        try {
            QStringList folders;
            for (const Edition &e : editions())
                folders << Product::joinPath(PROFILEPATH(), e.className);
            sweepTemporaries(folders, [] { return stopRequested(); });
        } catch (...) {
            logError(QStringLiteral("Remove temporary files left behind: failed"));
        }
    });
    const int listener = platform().addThemeListener(main.themeCallback());
    {
        std::lock_guard<std::mutex> lock(lateTheme->mutex);
        lateTheme->deliver = main.themeCallback();
    }
    app.exec();
    platform().removeThemeListener(listener);
    {
        std::lock_guard<std::mutex> lock(lateTheme->mutex);
        lateTheme->deliver = nullptr;
    }
    // Worker loops are told to stop and programs still running for a task are ended, so the
    // tools' threads finish soon when Main waits for them.
    requestStop();
    shutDownPrograms();
    return 0;
}

}  // namespace

int start(const QString &className)
{
    try {
        return run(className);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "start-up failed\n");
    }
    return 1;
}
