/*
 * Sends log messages to the error stream and, once initLog has opened the month's file, to that
 * file too. The public level functions hand their text to emitLine, which works on a single
 * process-wide state under its mutex. Until set-up succeeds, messages go to the error stream bare,
 * without time or level.
 */
#include "modules/core/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace {

struct LogState {
    std::mutex mutex;
    bool configured = false;
    QFile file;
};

LogState &state()
{
    // Built on first use, and C++ makes that initialisation thread-safe, so a message may arrive
    // before initLog.
    static LogState s;
    return s;
}

// Python's asctime: "2026-12-16 20:54:41,123"
QByteArray formatLine(const char *level, const QString &message)
{
    const QDateTime now = QDateTime::currentDateTime();
    QByteArray line = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")).toUtf8();
    line += " - ";
    line += level;
    line += " - ";
    line += message.toUtf8();
    line += '\n';
    return line;
}

void emitLine(const char *level, const QString &message)
{
    LogState &s = state();
    // Held through both writes, so lines from different threads don't interleave and set-up cannot
    // change the file midway.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.configured) {
        // Before set-up only the bare message reaches the error stream.
        const QByteArray text = message.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
        return;
    }
    const QByteArray line = formatLine(level, message);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (s.file.isOpen()) {
        // The file is written as the Windows build writes text: every line end is CR LF.
        // A line that cannot be written is dropped; logging never fails its caller.
        QByteArray fileLine = line;
        fileLine.replace("\n", "\r\n");
        s.file.write(fileLine);
        s.file.flush();
    }
}

} // namespace

void initLog(const QString &logPath)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A second call after success changes nothing, not even when it names another folder.
    if (s.configured)
        return;
    const QString name = QDate::currentDate().toString(QStringLiteral("yyyyMM")) + QStringLiteral(".log");
    s.file.setFileName(QDir(logPath).filePath(name));
    // A failed open throws before configured is set, so logging stays on the error stream and
    // initLog can be called again.
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QString err = s.file.errorString();
        throw std::runtime_error(("cannot open log file " + s.file.fileName() + ": " + err).toStdString());
    }
    s.configured = true;
}

bool logConfigured()
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.configured;
}

QString logFilePath()
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.configured ? s.file.fileName() : QString();
}

void logInfo(const QString &message) { emitLine("INFO", message); }
void logWarning(const QString &message) { emitLine("WARNING", message); }
void logError(const QString &message) { emitLine("ERROR", message); }
void logDebug(const QString &) {}
