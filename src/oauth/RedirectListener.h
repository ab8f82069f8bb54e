#pragma once
// The loopback redirect of a native app's sign-in (RFC 8252 section 7.3):
// a TCP listener on 127.0.0.1 alone, at a port the kernel picks, that
// takes exactly one request, "GET /?code=...&state=<ours>", answers it with
// a short page and closes. Every other request (another method or path, a
// missing or other state, a parameter given twice, garbage, a head over
// its bound) is answered 400 and ignored: the listener keeps waiting, so a
// stray request from another program cannot end or hijack the sign-in. An
// "error=" with our state ends it with that error (RFC 6749 section
// 4.1.2.1). A time limit ends it too, and each connection has a short one
// of its own, so a client that sends nothing holds nothing.
//
// Everything runs on the event loop of the thread that owns the listener;
// nothing waits. OnDone is called once, as the last thing the listener
// does, and may delete it.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QTcpSocket;

enum class TRedirectOutcome {
    Code,     // Code holds the authorization code
    Error,    // the server sent "error=" (Error, ErrorDescription)
    TimedOut, // the time limit passed first
};

struct TRedirectResult {
    TRedirectOutcome Outcome = TRedirectOutcome::TimedOut;
    QString Code;
    QString Error;
    QString ErrorDescription;
};

class TRedirectListener : public QObject {
    Q_OBJECT
public:
    // The request line, and the whole head of a request, are bounded: an
    // authorization code is some hundred characters.
    static constexpr qsizetype RequestLineLimit = 8 * 1024;
    static constexpr qsizetype RequestHeadLimit = 32 * 1024;
    // Connections open at once; one more is closed at once.
    static constexpr int ConnectionLimit = 16;

    explicit TRedirectListener(const QByteArray& state, QObject* parent = nullptr);
    ~TRedirectListener() override;

    // 5 minutes unless set; a change applies from the next Listen.
    void SetTimeLimit(std::chrono::milliseconds limit) { FTimeLimit = limit; }
    // 10 seconds unless set: how long one connection may take to send its head.
    void SetConnectionTimeLimit(std::chrono::milliseconds limit) { FConnectionTimeLimit = limit; }

    // Binds 127.0.0.1 at a random port and starts the time limit; false
    // (ErrorText says why) when the socket could not be bound.
    bool Listen();
    // Stops listening and drops every connection; OnDone is not called.
    void Stop();

    QHostAddress Address() const { return FServer.serverAddress(); }
    quint16 Port() const { return FServer.serverPort(); }
    bool IsListening() const { return FServer.isListening(); }
    // http://127.0.0.1:<port>/ (RFC 8252 section 7.3).
    QUrl RedirectUri() const;
    QString ErrorText() const { return FServer.errorString(); }

    std::function<void(const TRedirectResult&)> OnDone;

private:
    void Accept();
    void Read(QTcpSocket* socket);
    void Handle(QTcpSocket* socket, const QByteArray& requestLine);
    void Answer(QTcpSocket* socket, int status, const QByteArray& html);
    void Finish(QTcpSocket* socket, const TRedirectResult& result, const QByteArray& html);
    void Drop(QTcpSocket* socket);

    QByteArray FState;
    QTcpServer FServer;
    QTimer FDeadline;
    std::chrono::milliseconds FTimeLimit = std::chrono::minutes(5);
    std::chrono::milliseconds FConnectionTimeLimit = std::chrono::seconds(10);
    // The head read so far of each open connection.
    QHash<QTcpSocket*, QByteArray> FHeads;
};
