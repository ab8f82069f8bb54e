#include "RedirectListener.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QUrlQuery>

#include <sys/socket.h>

namespace {

QByteArray Page(const QString& text)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Vantrel</title></head><body><p>"
        + text.toHtmlEscaped().toUtf8() + "</p></body></html>\n";
}

// A request target made only of printable ASCII, as RFC 3986 allows.
bool PrintableAscii(const QByteArray& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

// A parameter's text for a user's eyes: bounded, control characters blanked.
QString Shown(const QUrlQuery& query, const QString& name, qsizetype limit)
{
    QString text = query.queryItemValue(name, QUrl::FullyDecoded).left(limit);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return text;
}

} // namespace

TRedirectListener::TRedirectListener(const QByteArray& state, QObject* parent)
    : QObject(parent), FState(state)
{
    FDeadline.setSingleShot(true);
    connect(&FDeadline, &QTimer::timeout, this, [this] {
        TRedirectResult result;
        result.Outcome = TRedirectOutcome::TimedOut;
        Finish(nullptr, result, {});
    });
    connect(&FServer, &QTcpServer::newConnection, this, &TRedirectListener::Accept);
}

TRedirectListener::~TRedirectListener()
{
    Stop();
}

bool TRedirectListener::Listen()
{
    // 127.0.0.1 alone, never the any-address: no other host may reach it
    // (RFC 8252 section 8.3).
    if (!FServer.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    FDeadline.start(FTimeLimit);
    return true;
}

void TRedirectListener::Stop()
{
    FDeadline.stop();
    FServer.close();
    const QList<QTcpSocket*> sockets = FHeads.keys();
    FHeads.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QUrl TRedirectListener::RedirectUri() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(Port()));
}

void TRedirectListener::Accept()
{
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        if (FHeads.size() >= ConnectionLimit) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt's own buffer is bounded too, so that a peer that sends
        // without end is held back by the kernel, not buffered here.
        socket->setReadBufferSize(RequestHeadLimit + 1);
        FHeads.insert(socket, QByteArray());
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, socket] { Drop(socket); });
        timer->start(FConnectionTimeLimit);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        Read(socket);
    }
}

void TRedirectListener::Drop(QTcpSocket* socket)
{
    if (FHeads.remove(socket) == 0)
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void TRedirectListener::Read(QTcpSocket* socket)
{
    auto it = FHeads.find(socket);
    if (it == FHeads.end())
        return;
    QByteArray& head = *it;
    // Never more than the bound is held: what lies beyond it is not read.
    head += socket->read(RequestHeadLimit + 1 - head.size());
    const qsizetype lineEnd = head.indexOf('\n');
    if ((lineEnd < 0 ? head.size() : lineEnd) > RequestLineLimit || head.size() > RequestHeadLimit) {
        Answer(socket, 400, Page(QStringLiteral("Bad request")));
        return;
    }
    if (lineEnd < 0)
        return;
    // The head ends at an empty line; its fields are not needed, but a
    // browser expects its request read before the answer.
    if (!head.contains("\r\n\r\n") && !head.contains("\n\n"))
        return;
    QByteArray line = head.left(lineEnd);
    if (line.endsWith('\r'))
        line.chop(1);
    Handle(socket, line);
}

void TRedirectListener::Handle(QTcpSocket* socket, const QByteArray& requestLine)
{
    const QByteArray bad = Page(QStringLiteral("Bad request"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || parts[0] != "GET" || !parts[2].startsWith("HTTP/1.") || !PrintableAscii(parts[1])) {
        Answer(socket, 400, bad);
        return;
    }
    const QByteArray& target = parts[1];
    const qsizetype mark = target.indexOf('?');
    if (mark < 0 || target.left(mark) != "/" || target.contains('#')) {
        Answer(socket, 400, bad);
        return;
    }
    const QUrlQuery query(QString::fromLatin1(target.mid(mark + 1)));
    // RFC 6749 section 3.1: no parameter may be given more than once.
    for (const auto& item : query.queryItems()) {
        if (query.allQueryItemValues(item.first).size() != 1) {
            Answer(socket, 400, bad);
            return;
        }
    }
    if (!query.hasQueryItem(QStringLiteral("state"))
        || query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toUtf8() != FState) {
        Answer(socket, 400, bad);
        return;
    }
    TRedirectResult result;
    if (query.hasQueryItem(QStringLiteral("error"))) {
        result.Outcome = TRedirectOutcome::Error;
        result.Error = Shown(query, QStringLiteral("error"), 100);
        result.ErrorDescription = Shown(query, QStringLiteral("error_description"), 300);
        Finish(socket, result,
               Page(QCoreApplication::translate("OAuth", "Vantrel was not signed in. You can close this tab.")));
        return;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        Answer(socket, 400, bad);
        return;
    }
    result.Outcome = TRedirectOutcome::Code;
    result.Code = code;
    Finish(socket, result, Page(QCoreApplication::translate("OAuth", "Vantrel is signed in. You can close this tab.")));
}

void TRedirectListener::Answer(QTcpSocket* socket, int status, const QByteArray& html)
{
    FHeads.remove(socket);
    socket->disconnect(this);
    const QByteArray reason = status == 200 ? "OK" : "Bad Request";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                  + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(html.size())
                  + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + html);
    // The socket outlives the listener until its answer is out; its own
    // timer still ends it if the peer never takes it. Its sending side is
    // shut once the answer is written, and what the peer still sends is
    // read and dropped until it closes: closing with unread input would
    // reset the connection, and the peer would lose the answer.
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
    const auto shutWhenWritten = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, shutWhenWritten);
    if (QTimer* timer = socket->findChild<QTimer*>()) {
        timer->disconnect();
        connect(timer, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
    socket->flush();
    shutWhenWritten();
    socket->skip(socket->bytesAvailable());
}

void TRedirectListener::Finish(QTcpSocket* socket, const TRedirectResult& result, const QByteArray& html)
{
    if (socket)
        Answer(socket, 200, html);
    // Exactly one request: nothing more is accepted.
    Stop();
    if (auto done = std::move(OnDone)) {
        OnDone = nullptr;
        done(result);
    }
}
