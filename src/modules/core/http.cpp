#include "http.h"

#include <dlfcn.h>

#include <QMetaObject>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

struct Module {
    HttpBackend *backend = nullptr;
    QString error;
};

// Opened once, by whichever thread posts first. Only the folder of the running program is
// looked in: nothing from outside picks the code that is loaded.
const Module &module()
{
    static Module module;
    static std::once_flag opened;
    std::call_once(opened, [] {
        char *program = realpath("/proc/self/exe", nullptr);
        if (!program) {
            module.error = QStringLiteral("cannot find the running program: ") + QString::fromLocal8Bit(strerror(errno));
            return;
        }
        std::string path(program);
        std::free(program);
        path.erase(path.rfind('/') + 1);
        path += "libquillo_http.so";
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            module.error = QString::fromLocal8Bit(dlerror());
            return;
        }
        auto entry = reinterpret_cast<QuilloHttpBackendFn>(dlsym(handle, "quillo_http_backend"));
        module.backend = entry ? entry(HttpModuleVersion) : nullptr;
        if (!module.backend)
            module.error = QString::fromStdString(path) + QStringLiteral(" is not this program's network module");
    });
    return module;
}

} // namespace

HttpResult httpPostNow(const QString &url, const QByteArray &body, int timeoutMs)
{
    const Module &m = module();
    if (!m.backend)
        throw std::runtime_error(m.error.toStdString());
    return m.backend->post(url, body, timeoutMs);
}

HttpPost::HttpPost(const QString &url, const QByteArray &body, int timeoutMs, qint64 maxBytes, QObject *parent)
    : QObject(parent)
{
    const Module &m = module();
    // The answer goes through the event loop, so the transfer is never deleted inside its
    // own signal and a handler of finished() may delete this post.
    auto finish = [this](const HttpResult &result) {
        result_ = result;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
    };
    if (m.backend) {
        transfer_.reset(m.backend->start(url, body, timeoutMs, maxBytes, finish));
    } else {
        HttpResult failed;
        failed.url = url;
        failed.failed = true;
        failed.errorText = m.error;
        finish(failed);
    }
}

HttpPost::~HttpPost() = default;

void HttpPost::abort()
{
    if (transfer_)
        transfer_->abort();
}
