// Downloads the update feed and archives: https only (redirects included), with an idle timeout, a
// total deadline and a size cap, certificate errors fatal.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QTimer;

namespace velmora {

struct FetchResult {
    QByteArray body;
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

// One transfer at a time, on the thread that owns the fetcher (the main thread).
class UpdateFetcher : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    using Completion = std::function<void(FetchResult)>;

    explicit UpdateFetcher(QObject* parent = nullptr);
    ~UpdateFetcher() override;

    // The TLS settings of every request; tests trust their own certificate authority here.
    void setSslConfiguration(const QSslConfiguration& configuration);
    // No data for this long ends the transfer with an error.
    void setTransferTimeout(std::chrono::milliseconds timeout);
    // No transfer lasts longer than this, however steadily its data trickles in.
    void setTotalDeadline(std::chrono::milliseconds deadline);

    // Calls `done` exactly once, later, from the event loop (also for a refused address). A transfer
    // still running is cancelled first; its `done` is not called. More than `maxBytes` ends it.
    void get(const QUrl& url, qint64 maxBytes, Progress progress, Completion done);
    void cancel();
    bool isBusy() const { return m_reply != nullptr; }

private:
    void finish(QNetworkReply* reply);

    QNetworkAccessManager* m_network;
    QSslConfiguration m_ssl;
    std::chrono::milliseconds m_timeout {std::chrono::seconds(30)};
    // A release's archive, a few megabytes, needs far less even on a slow line.
    std::chrono::milliseconds m_deadline {std::chrono::minutes(15)};
    QTimer* m_deadlineTimer;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    QString m_error;
    qint64 m_maxBytes = 0;
    Progress m_progress;
    Completion m_done;
};

} // namespace velmora
