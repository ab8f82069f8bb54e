#pragma once
// An IMAP server on 127.0.0.1 for tests of the whole check run with IDLE,
// where the check's connections and the IDLE connection come in an order
// that no fixed script could foresee. Unlike the scripted server it does
// not check a transcript: it answers each command the program sends by its
// name, from the mailbox state the test sets, and counts the logins of
// each kind of connection (the check numbers its tags A1, A2, ..., the
// IDLE connection I1, I2, ...). It runs on the test's own event loop.

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <vector>

class QTcpServer;
class QTcpSocket;

class LoopbackImapServer : public QObject {
public:
    // What the server does once a client idles.
    enum class Idling {
        Stay,            // it idles until the client ends IDLE
        ByeAndClose,     // "+ idling", then BYE and the close at once
    };

    LoopbackImapServer();
    ~LoopbackImapServer() override;

    std::uint16_t Port() const;

    // The mailbox: its message count and the UIDs of the unseen messages.
    std::uint32_t Messages = 9;
    std::vector<std::uint32_t> Unseen{4, 5, 6};
    Idling WhenIdling = Idling::Stay;

    int CheckLogins() const { return FCheckLogins; }
    int IdleLogins() const { return FIdleLogins; }
    // Clients that sent IDLE and now idle.
    int Idlers() const;
    // Sends these untagged lines (each ending in CRLF) to every client that
    // idles, in one write each, as a server tells of a delivery.
    void TellIdlers(const QByteArray& lines);

private:
    void Accept();
    void Line(QTcpSocket* client, const QByteArray& line);

    QTcpServer* FServer;
    std::vector<QTcpSocket*> FIdlers;
    int FCheckLogins = 0;
    int FIdleLogins = 0;
};
