// Downloads the update feed and archives: https only (redirects included), with an idle timeout, a
// total deadline and a size cap, certificate errors fatal.
#include "app/shell/UpdateFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace velmora {

namespace {

// A longer chain of redirects makes Qt end the reply with an error, which finish() reports like
// any other network error.
constexpr int maxRedirects = 5;

bool isSecure(const QUrl& url) {
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

} // namespace

UpdateFetcher::UpdateFetcher(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_ssl(QSslConfiguration::defaultConfiguration())
    , m_deadlineTimer(new QTimer(this)) {
    m_deadlineTimer->setSingleShot(true);
    // Never answer from or write to a cache: each check asks the server.
    m_network->setCache(nullptr);
    m_network->setStrictTransportSecurityEnabled(true);
}

UpdateFetcher::~UpdateFetcher() {
    // Silences a running transfer before the members go away, so no reply signal or completion can
    // run into a half-destroyed fetcher.
    cancel();
}

void UpdateFetcher::setSslConfiguration(const QSslConfiguration& configuration) {
    m_ssl = configuration;
}

void UpdateFetcher::setTransferTimeout(std::chrono::milliseconds timeout) {
    m_timeout = timeout;
}

void UpdateFetcher::setTotalDeadline(std::chrono::milliseconds deadline) {
    m_deadline = deadline;
}

// Drops the transfer without calling its completion. It does nothing harmful when idle, which lets
// get() and the destructor call it unconditionally.
void UpdateFetcher::cancel() {
    m_deadlineTimer->stop();
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        // Has to come before abort(), which emits finished() at once; a connected finish() would
        // otherwise run in the middle of the cancellation.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_progress = {};
    m_done = {};
}

void UpdateFetcher::get(const QUrl& url, qint64 maxBytes, Progress progress, Completion done) {
    cancel();
    if (!isSecure(url)) {
        // Posting the refusal keeps the promise that the completion comes later from the event
        // loop, so callers need not expect it inside get(). With this as context, it is dropped if
        // the fetcher is destroyed first.
        QTimer::singleShot(0, this, [done = std::move(done), url] {
            done({{},
                QStringLiteral("refused %1: only https addresses are fetched").arg(url.toDisplayString())});
        });
        return;
    }
    m_body.clear();
    m_error.clear();
    m_maxBytes = maxBytes;
    m_progress = std::move(progress);
    m_done = std::move(done);

    QNetworkRequest request(url);
    request.setSslConfiguration(m_ssl);
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    // Under this policy Qt waits at each redirect until redirectAllowed() is emitted or the reply
    // is aborted, which gives the handler below its say before the next host is contacted.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;

    // Ends the transfer with a reason of our own. The first reason wins, and finish() prefers it
    // to the "canceled" error that abort() leaves on the reply. Since abort() emits finished()
    // synchronously, finish() and the caller's completion have already run when this returns, so
    // handlers must touch no transfer state afterwards.
    auto fail = [this, reply](QString error) {
        if (m_error.isEmpty())
            m_error = std::move(error);
        reply->abort();
    };
    connect(reply, &QNetworkReply::redirected, this, [reply, fail](const QUrl& target) {
        if (isSecure(target))
            emit reply->redirectAllowed();
        else
            fail(QStringLiteral("refused the redirect to %1: only https addresses are fetched")
                     .arg(target.toDisplayString()));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, fail] {
        // Rejects an oversized download before its body is read. A response without a length gets
        // past this and is caught by the count in readyRead.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maxBytes)
            fail(QStringLiteral("the server announces %1 bytes, more than the %2 allowed")
                     .arg(length.toLongLong())
                     .arg(m_maxBytes));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, fail] {
        const qint64 available = reply->bytesAvailable();
        // Checked before reading, so m_body never grows past the cap here: with 900 bytes held,
        // 150 waiting and a cap of 1000, the transfer ends and the 150 are not taken.
        if (m_body.size() + available > m_maxBytes) {
            fail(QStringLiteral("the download is larger than the %1 bytes allowed").arg(m_maxBytes));
            return;
        }
        m_body += reply->read(available);
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (m_progress)
            m_progress(received, total);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
    // The idle timeout alone lets a server that sends a byte now and then hold the transfer for ever.
    m_deadlineTimer->disconnect();
    connect(m_deadlineTimer, &QTimer::timeout, reply, [this, fail] {
        fail(QStringLiteral("the transfer did not finish within its deadline of %1 s")
                 .arg(std::chrono::duration<double>(m_deadline).count()));
    });
    m_deadlineTimer->start(m_deadline);
}

void UpdateFetcher::finish(QNetworkReply* reply) {
    // Ignores a reply that is no longer the current one.
    if (reply != m_reply)
        return;
    m_deadlineTimer->stop();
    // Cleared before the completion runs, so isBusy() is already false there and a new get() finds
    // nothing to cancel.
    m_reply = nullptr;
    reply->deleteLater();
    if (m_error.isEmpty()) {
        // Data that arrived after the last readyRead is picked up here, past the check in that
        // handler, hence the second size check below.
        m_body += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The status is 0 when no HTTP answer came, for instance after a failed TLS handshake; the
        // reply's own error then explains it. A 200 whose body broke off also falls through to
        // that error. Other statuses, even 204, count as failures.
        if (status != 0 && status != 200)
            m_error = QStringLiteral("%1: the server answered %2")
                          .arg(reply->url().toDisplayString())
                          .arg(status);
        else if (reply->error() != QNetworkReply::NoError)
            m_error = QStringLiteral("%1: %2").arg(reply->url().toDisplayString(), reply->errorString());
        else if (m_body.size() > m_maxBytes)
            m_error = QStringLiteral("the download is larger than the %1 bytes allowed").arg(m_maxBytes);
    }
    FetchResult result;
    if (m_error.isEmpty())
        result.body = std::exchange(m_body, {});
    else
        result.error = std::exchange(m_error, {});
    m_body.clear();
    // All state is moved out or cleared before the call, because the completion may start the next
    // transfer through get() and fill these members again.
    Completion done = std::exchange(m_done, {});
    m_progress = {};
    if (done)
        done(std::move(result));
}

} // namespace velmora
