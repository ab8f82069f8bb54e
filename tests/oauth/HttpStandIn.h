#pragma once
// A small HTTP/1.1 server on 127.0.0.1 at a port the kernel picks, standing
// in for an authorization server: each path has a scripted answer (status,
// extra header lines, body), or a handler that makes one from the request;
// every request is recorded. One request per connection, closed after the
// answer; a path with no answer gets 404.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

struct THttpRequest {
    QByteArray Method;
    QByteArray Target;
    QByteArray Head; // the whole head, request line and fields
    QByteArray Body;
};

struct THttpAnswer {
    int Status = 200;
    QByteArray Body;
    QByteArray Headers; // extra lines, each ending in \r\n
};

class THttpStandIn {
public:
    using THandler = std::function<THttpAnswer(const THttpRequest&)>;

    THttpStandIn()
    {
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    Serve(socket, *buffer);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        FServer.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(FServer.serverPort()); }
    void On(const QByteArray& target, THandler handler) { FHandlers[target] = std::move(handler); }
    void On(const QByteArray& target, int status, const QByteArray& body, const QByteArray& headers = {})
    {
        On(target, [=](const THttpRequest&) { return THttpAnswer{status, body, headers}; });
    }
    const QList<THttpRequest>& Requests() const { return FRequests; }
    QList<QByteArray> Targets() const
    {
        QList<QByteArray> targets;
        for (const THttpRequest& r : FRequests)
            targets << r.Target;
        return targets;
    }

private:
    void Serve(QTcpSocket* socket, const QByteArray& buffer)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        THttpRequest request;
        request.Head = buffer.left(end);
        qsizetype length = 0;
        for (const QByteArray& line : request.Head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        request.Body = buffer.mid(end + 4, length);
        const QList<QByteArray> parts = request.Head.left(request.Head.indexOf('\r')).split(' ');
        request.Method = parts.value(0);
        request.Target = parts.value(1);
        FRequests << request;
        const auto handler = FHandlers.find(request.Target);
        const THttpAnswer answer = handler == FHandlers.end() ? THttpAnswer{404, "not found", {}} : (*handler)(request);
        socket->write("HTTP/1.1 " + QByteArray::number(answer.Status) + " Scripted\r\nContent-Length: "
                      + QByteArray::number(answer.Body.size()) + "\r\nConnection: close\r\n" + answer.Headers + "\r\n"
                      + answer.Body);
        socket->disconnectFromHost();
    }

    QTcpServer FServer;
    QHash<QByteArray, THandler> FHandlers;
    QList<THttpRequest> FRequests;
};
