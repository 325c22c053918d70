// libquillo_http.so: the program's HTTP posts, the only code that needs Qt Network. The
// program opens it at its first post (modules/core/http.cpp).
#include "modules/core/httpModule.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>

#include <memory>

namespace {

QNetworkRequest jsonRequest(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

// Everything but the body of a finished reply.
HttpResult resultOf(QNetworkReply *reply)
{
    HttpResult result;
    result.url = reply->url().toString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        result.status = status.toInt();
    result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return result;
}

void endOf(QNetworkReply *reply, HttpResult &result)
{
    result.failed = reply->error() != QNetworkReply::NoError;
    result.errorText = reply->errorString();
}

class Transfer final : public HttpTransfer {
public:
    Transfer(const QString &url, const QByteArray &body, int timeoutMs, qint64 maxBytes,
             std::function<void(const HttpResult &)> done)
        : done_(std::move(done)), maxBytes_(maxBytes)
    {
        QNetworkRequest request = jsonRequest(url);
        request.setTransferTimeout(timeoutMs);
        reply_ = manager_.post(request, body);
        // An answer larger than asked for is not read further.
        QObject::connect(reply_, &QNetworkReply::downloadProgress, &receiver_, [this](qint64 received, qint64) {
            if (maxBytes_ >= 0 && received > maxBytes_ && !tooLong_) {
                tooLong_ = true;
                reply_->abort();
            }
        });
        QObject::connect(reply_, &QNetworkReply::finished, &receiver_, [this] { finish(); });
    }

    ~Transfer() override
    {
        // Nothing the reply says while it is torn down reaches the caller; the manager
        // deletes the reply, which ends the connection without waiting.
        QObject::disconnect(reply_, nullptr, &receiver_, nullptr);
    }

    void abort() override { reply_->abort(); }

private:
    void finish()
    {
        HttpResult result = resultOf(reply_);
        result.tooLong = tooLong_;
        result.body = maxBytes_ >= 0 ? reply_->read(maxBytes_ + 1) : reply_->readAll();
        endOf(reply_, result);
        if (auto done = std::exchange(done_, nullptr))
            done(result);
    }

    // Declared first so it is destroyed last: the reply goes with the manager.
    QObject receiver_;
    QNetworkAccessManager manager_;
    QNetworkReply *reply_ = nullptr;
    std::function<void(const HttpResult &)> done_;
    qint64 maxBytes_;
    bool tooLong_ = false;
};

class Backend final : public HttpBackend {
public:
    HttpResult post(const QString &url, const QByteArray &body, int timeoutMs) override
    {
        // Own manager and event loop, so the call works on whichever thread makes it.
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.post(jsonRequest(url), body));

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
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        timer.stop();

        HttpResult result = resultOf(reply.get());
        result.timedOut = timedOut;
        result.body = reply->readAll();
        endOf(reply.get(), result);
        return result;
    }

    HttpTransfer *start(const QString &url, const QByteArray &body, int timeoutMs, qint64 maxBytes,
                        std::function<void(const HttpResult &)> done) override
    {
        return new Transfer(url, body, timeoutMs, maxBytes, std::move(done));
    }
};

} // namespace

extern "C" [[gnu::visibility("default")]] HttpBackend *quillo_http_backend(int version)
{
    static Backend backend;
    return version == HttpModuleVersion ? &backend : nullptr;
}
