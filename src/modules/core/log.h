#pragma once
#include <QString>

// Process-wide log: "%(asctime)s - %(levelname)s - %(message)s" to the console and to
// "<logPath>/YYYYMM.log". Safe to call from any thread.
void initLog(const QString &logPath);   // throws std::runtime_error when the file cannot be opened
bool logConfigured();

void logInfo(const QString &message);
void logWarning(const QString &message);
void logError(const QString &message);
void logDebug(const QString &message);  // below the root level: written nowhere

// For tests: the path of the file the log writes to, or empty.
QString logFilePath();
