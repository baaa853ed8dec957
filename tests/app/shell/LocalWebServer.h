// A web server on 127.0.0.1 for the updater's tests: plain or TLS with the test certificate, fixed
// answers by path, each connection closed after one answer.
#pragma once

#include <QFile>
#include <QMap>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

namespace velmora::test {

// Serves canned HTTP answers on the loopback address, from either a plain or a TLS server held
// behind the same QTcpServer pointer. A test constructs the server, registers a WebAnswer for each
// path and gives the resulting URL to the code under test. Each accepted socket collects its
// request until the headers are complete, then the answer is looked up by path and written at
// once, trickled, or withheld. Everything is driven by Qt signals, so an event loop has to run in
// the server's thread.
struct WebAnswer {
    int status = 200;
    QByteArray body {};
    QByteArray location {}; // a redirect's target
    bool isSilent = false; // accept and never answer
    // When false, no Content-Length is sent, and the client learns the end of the body only from
    // the connection closing.
    bool announcesLength = true;
    // Above zero: the body goes out one byte at a time, this far apart.
    std::chrono::milliseconds trickleInterval {0};
};

// A file that cannot be opened gives an empty array, so a missing fixture shows up later, as a
// null certificate or key.
inline QByteArray readFixture(const QString& name) {
    QFile file(QStringLiteral(VELMORA_TEST_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QSslCertificate testCertificate() {
    return QSslCertificate(readFixture("localhost-cert.pem"));
}

// Trusts the test certificate and nothing else.
inline QSslConfiguration trustingTestCertificate() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the whole list of authorities in this copy; the process-wide default configuration
    // stays as it was.
    configuration.setCaCertificates({testCertificate()});
    return configuration;
}

class LocalWebServer : public QObject {
public:
    explicit LocalWebServer(bool isTls) {
        if (isTls) {
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(testCertificate());
            configuration.setPrivateKey(QSslKey(readFixture("localhost-key.pem"), QSsl::Ec));
            // The server does not ask its clients for a certificate.
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(configuration);
            m_server = std::move(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        // One signal may stand for several waiting connections, so the queue is drained each time.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
        // No port is given, so the system picks a free one; the URL methods read it back from the
        // server.
        m_server->listen(QHostAddress::LocalHost);
        m_scheme = isTls ? "https" : "http";
    }

    // Looked up when a request arrives, so an answer can be replaced between requests. The key is
    // the request target as sent, including the leading slash and any query.
    void answer(const QString& path, WebAnswer answer) { m_answers[path] = std::move(answer); }
    QUrl url(const QString& path) const {
        return QUrl(
            QStringLiteral("%1://127.0.0.1:%2%3").arg(m_scheme).arg(m_server->serverPort()).arg(path));
    }
    // Same server, named by host name (the certificate names both).
    QUrl urlByName(const QString& path) const {
        return QUrl(
            QStringLiteral("%1://localhost:%2%3").arg(m_scheme).arg(m_server->serverPort()).arg(path));
    }
    int requests() const { return m_requests; }

private:
    void serve(QTcpSocket* socket) {
        socket->setParent(this);
        // Shared by all calls of the handler for this socket, because a request may arrive in
        // several pieces.
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            ++m_requests;
            // The target is the second word of the request: "GET /feed HTTP/1.1" gives "/feed".
            const QByteArray path = request->split(' ').value(1);
            const WebAnswer answer = m_answers.value(QString::fromLatin1(path), WebAnswer {404, "not found"});
            // Already counted in m_requests; the socket stays open, so the client is left waiting.
            if (answer.isSilent)
                return;
            QByteArray response
                = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nConnection: close\r\n";
            if (!answer.location.isEmpty())
                response += "Location: " + answer.location + "\r\n";
            if (answer.announcesLength)
                response += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
            response += "\r\n";
            if (answer.trickleInterval.count() > 0) {
                socket->write(response);
                trickle(socket, answer.body, answer.trickleInterval);
                return;
            }
            socket->write(response + answer.body);
            // Closes only after the pending bytes have been written.
            socket->disconnectFromHost();
        });
    }

    static void trickle(QTcpSocket* socket, const QByteArray& body, std::chrono::milliseconds interval) {
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        // The tick after the last byte closes the connection: a 3-byte body at 100 ms sends at
        // about 100, 200 and 300 ms and closes at about 400. The body is captured by value because
        // the caller's answer is gone by then.
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
            if (*sent == body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(interval);
    }

    std::unique_ptr<QTcpServer> m_server;
    QString m_scheme;
    QMap<QString, WebAnswer> m_answers;
    int m_requests = 0;
};

} // namespace velmora::test
