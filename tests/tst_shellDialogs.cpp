#include "testenv.h"
#include "widgets/framework/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// The file and folder choosers, driven by a timer that answers the real Qt dialog.
class TestShellDialogs : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    testenv::EnvScope m_env;

    // Calls `answer` with the dialog once it shows; records its title and filters.
    void whenDialogShows(std::function<void(QFileDialog *)> answer)
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer, answer] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dlg = qobject_cast<QFileDialog *>(w);
                if (!dlg || !dlg->isVisible()) continue;
                timer->stop();
                timer->deleteLater();
                m_title = dlg->windowTitle();
                m_filters = dlg->nameFilters();
                m_startDir = dlg->directory().absolutePath();
                // Never hang: a dialog the answer failed to close is cancelled.
                QTimer::singleShot(3000, dlg, [dlg] {
                    if (dlg->isVisible()) dlg->reject();
                });
                answer(dlg);
                return;
            }
        });
        timer->start(20);
    }
    QString m_title, m_startDir;
    QStringList m_filters;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        testenv::useFakeHome(m_env, m_tmp.path());
        QDir().mkpath(m_tmp.filePath("start/sub dir"));
        for (const char *name : {"start/a.mp4", "start/b.docx"}) {
            QFile f(m_tmp.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }

    void filterText_data()
    {
        QTest::addColumn<QStringList>("exts");
        QTest::addColumn<QString>("filter");
        QTest::newRow("none") << QStringList() << "All files(*.*)";
        QTest::newRow("one") << QStringList{".pdf"} << "All files(*.pdf);;PDF files(*.pdf)";
        QTest::newRow("two") << QStringList{".mp4", ".docx"} << "All files(*.mp4 *.docx);;MP4 files(*.mp4);;DOCX files(*.docx)";
        QTest::newRow("without dot") << QStringList{"mp4"} << "All files(*mp4);;P4 files(*mp4)";
        QTest::newRow("upper case kept in patterns") << QStringList{".JPG", ".png"}
                                                     << "All files(*.JPG *.png);;JPG files(*.JPG);;PNG files(*.png)";
        QTest::newRow("duplicates stay") << QStringList{".a", ".a"} << "All files(*.a *.a);;A files(*.a);;A files(*.a)";
    }
    void filterText()
    {
        QFETCH(QStringList, exts);
        QFETCH(QString, filter);
        QCOMPARE(genFilter(exts), filter);
    }

    void chooseFolder()
    {
        const QString chosen = m_tmp.filePath("start/sub dir");
        whenDialogShows([chosen](QFileDialog *dlg) {
            dlg->setDirectory(chosen);
            static_cast<QDialog *>(dlg)->accept();
        });
        const QString got = selDlgDir(m_tmp.filePath("start"));
        QCOMPARE(m_title, QString("Select directory"));
        QCOMPARE(m_startDir, m_tmp.filePath("start"));
        QCOMPARE(got, QDir::cleanPath(chosen));
    }

    void cancelFolder()
    {
        whenDialogShows([](QFileDialog *dlg) { dlg->reject(); });
        QCOMPARE(selDlgDir(m_tmp.filePath("start")), QString());
    }

    void chooseFiles()
    {
        whenDialogShows([](QFileDialog *dlg) {
            auto *edit = dlg->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(edit);
            edit->setText("\"b.docx\" \"a.mp4\"");
            static_cast<QDialog *>(dlg)->accept();
        });
        const QStringList got = selDlgFiles(m_tmp.filePath("start"), {".mp4", ".docx"});
        QCOMPARE(m_title, QString("Select file(s)"));
        QCOMPARE(m_filters, (QStringList{"All files(*.mp4 *.docx)", "MP4 files(*.mp4)", "DOCX files(*.docx)"}));
        QCOMPARE(got, (QStringList{m_tmp.filePath("start/b.docx"), m_tmp.filePath("start/a.mp4")}));
    }

    void cancelFiles()
    {
        whenDialogShows([](QFileDialog *dlg) { dlg->reject(); });
        QCOMPARE(selDlgFiles(m_tmp.filePath("start"), {}), QStringList());
        QCOMPARE(m_filters, QStringList{"All files(*.*)"});
    }
};

QTEST_MAIN(TestShellDialogs)
#include "tst_shellDialogs.moc"
