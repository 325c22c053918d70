#pragma once
// HTTP posts. The network stack lives in libquillo_http.so beside the executable, opened at the
// first post, so the program starts without it. A module that cannot be opened makes every
// post fail with the loader's reason.
#include "httpModule.h"

#include <QObject>

#include <memory>

// A post answered on the calling thread (see HttpBackend::post). Throws std::runtime_error
// when the module cannot be opened.
HttpResult httpPostNow(const QString &url, const QByteArray &body, int timeoutMs);

// A post under way on the thread that made it, which must run an event loop. finished() is
// emitted once, from the event loop, so a handler may delete the post. Deleting the post (or
// its parent) before that aborts it without waiting; finished() is then never emitted.
class HttpPost : public QObject {
    Q_OBJECT
public:
    HttpPost(const QString &url, const QByteArray &body, int timeoutMs, qint64 maxBytes, QObject *parent = nullptr);
    ~HttpPost() override;

    void abort();
    // How the post ended; valid once finished() was emitted.
    const HttpResult &result() const { return result_; }

Q_SIGNALS:
    void finished();

private:
    std::unique_ptr<HttpTransfer> transfer_;
    HttpResult result_;
};
