#pragma once
// What the program and libquillo_http.so, the module that holds the network stack, share.
// The module is opened at the first post (http.cpp), so the program starts without Qt Network
// and the Kerberos, proxy and resolver libraries behind it. Both sides are built together from
// this tree; the version guards against a stale copy of the module.
#include <QByteArray>
#include <QString>

#include <functional>

constexpr int HttpModuleVersion = 1;

// How a post ended. Every field is read from the finished reply.
struct HttpResult {
    QString url;
    bool timedOut = false;  // no sign of progress within the time-out (synchronous posts)
    bool tooLong = false;   // more than the most asked for was on its way, so the post was aborted
    int status = -1;        // the HTTP status, -1 when none arrived
    QString reason;         // its reason phrase
    QByteArray body;        // the reply body; capped posts keep at most maxBytes + 1 bytes
    bool failed = false;    // the transfer ended with an error
    QString errorText;      // the network layer's description of how it ended
};

// A post under way. Deleting it aborts the post without waiting and without calling its
// `done`; it must not be deleted inside `done`.
class HttpTransfer {
public:
    virtual ~HttpTransfer() = default;
    // Ends the post now; `done` still follows, on the next pass of the event loop or sooner.
    virtual void abort() = 0;
};

class HttpBackend {
public:
    // Posts a JSON body and waits for the answer in a local event loop, so any thread can
    // call it. The time-out covers the connection and each wait for data, not the whole post.
    virtual HttpResult post(const QString &url, const QByteArray &body, int timeoutMs) = 0;
    // Starts a JSON post whose objects live on the calling thread, which must run an event
    // loop; `done` is called there once. A negative maxBytes reads the whole answer.
    virtual HttpTransfer *start(const QString &url, const QByteArray &body, int timeoutMs, qint64 maxBytes,
                                std::function<void(const HttpResult &)> done) = 0;

protected:
    ~HttpBackend() = default;
};

// The module's one entry point: its backend, or null when it was built for another version.
extern "C" {
using QuilloHttpBackendFn = HttpBackend *(*)(int version);
HttpBackend *quillo_http_backend(int version);
}
