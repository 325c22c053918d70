// The JSON post of the shell helpers, kept apart from the file-manager calls.
#include "shell.h"

#include "http.h"
#include "jsontext.h"
#include "log.h"

#include <QStringDecoder>

#include <stdexcept>

namespace {

// For example, 404 with reason "Not Found" gives "404 Client Error: Not Found for url: ...";
// anything below 400, such as a 302, reads "Unexpected Status".
QString httpErrorText(int status, const QString &reason, const QString &url)
{
    QString kind = status >= 500 ? QStringLiteral(" Server Error: ")
                 : status >= 400 ? QStringLiteral(" Client Error: ")
                                 : QStringLiteral(" Unexpected Status: ");
    return QString::number(status) + kind + reason + QStringLiteral(" for url: ") + url;
}

// Throws when no usable reply came, but logs and returns "" for a status outside 200-299; httpPost
// turns the exceptions into "" as well.
QString postBody(const QString &url, const QByteArray &body, int timeoutMs)
{
    const HttpResult reply = httpPostNow(url, body, timeoutMs);
    if (reply.timedOut)
        throw std::runtime_error(QStringLiteral("no answer within %1 seconds from %2")
                                     .arg(timeoutMs / 1000.0).arg(url).toStdString());
    // Must come before the range check, which would otherwise report a negative status as an HTTP
    // error.
    if (reply.status < 0)
        throw std::runtime_error(reply.errorText.toStdString());
    const int status = reply.status;
    logInfo(QStringLiteral("http post response code: ") + QString::number(status));
    if (status < 200 || status > 299) {
        logError(QStringLiteral("Http post http error: ") + httpErrorText(status, reply.reason, url));
        return QString();
    }
    // Tested after the status, so an error reply is logged by its code; a 2xx reply marked failed
    // is never returned as text.
    if (reply.failed)
        throw std::runtime_error(reply.errorText.toStdString());
    // Stateless makes a character cut off at the end of the body count as an error. Decoding
    // happens on conversion to QString, so hasError() is read after it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(reply.body);
    if (utf8.hasError()) throw std::runtime_error("the reply is not valid UTF-8");
    logInfo(QStringLiteral("http post response content: ") + text);
    return text;
}

} // namespace

QString httpPost(const QString &url, const nlohmann::ordered_json &data, int timeoutMs)
{
    try {
        return postBody(url, jsonText(data), timeoutMs);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Http post error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        logError(QStringLiteral("Http post error: unknown error"));
    }
    return QString();
}

QString httpPost(const QString &url, const QJsonObject &data, int timeoutMs)
{
    try {
        // The called overload handles its own exceptions, so the handler here is mainly for the
        // conversion.
        return httpPost(url, toJson(QJsonValue(data)), timeoutMs);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Http post error: ") + QString::fromUtf8(e.what()));
    }
    return QString();
}
