// The JSON post of the shell helpers, kept apart from the file-manager calls.
#include "shell.h"

#include "jsontext.h"
#include "log.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace {

QString httpErrorText(int status, const QString &reason, const QString &url)
{
    QString kind = status >= 500 ? QStringLiteral(" Server Error: ")
                 : status >= 400 ? QStringLiteral(" Client Error: ")
                                 : QStringLiteral(" Unexpected Status: ");
    return QString::number(status) + kind + reason + QStringLiteral(" for url: ") + url;
}

QString postBody(const QString &url, const QByteArray &body, int timeoutMs)
{
    // Own manager and event loop, so the call works on whichever thread makes it.
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(manager.post(request, body));

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The time-out covers the connection and each wait for data, not the whole transfer.
    auto restart = [&timer, timeoutMs] { timer.start(timeoutMs); };
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &loop, restart);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, restart);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, restart);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    timer.start(timeoutMs);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.stop();

    if (timedOut)
        throw std::runtime_error(QStringLiteral("no answer within %1 seconds from %2")
                                     .arg(timeoutMs / 1000.0).arg(url).toStdString());
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid())
        throw std::runtime_error(reply->errorString().toStdString());
    const int status = statusAttr.toInt();
    logInfo(QStringLiteral("http post response code: ") + QString::number(status));
    if (status < 200 || status > 299) {
        logError(QStringLiteral("Http post http error: ")
                 + httpErrorText(status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), url));
        return QString();
    }
    const QByteArray raw = reply->readAll();
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error(reply->errorString().toStdString());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(raw);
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
        return httpPost(url, toJson(QJsonValue(data)), timeoutMs);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Http post error: ") + QString::fromUtf8(e.what()));
    }
    return QString();
}
