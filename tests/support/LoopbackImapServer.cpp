#include "LoopbackImapServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace {

const QByteArray Capabilities = "IMAP4rev1 AUTH=PLAIN IDLE";

} // namespace

LoopbackImapServer::LoopbackImapServer() : FServer(new QTcpServer(this))
{
    FServer->listen(QHostAddress::LocalHost, 0);
    connect(FServer, &QTcpServer::newConnection, this, [this] { Accept(); });
}

LoopbackImapServer::~LoopbackImapServer() = default;

std::uint16_t LoopbackImapServer::Port() const
{
    return FServer->serverPort();
}

int LoopbackImapServer::Idlers() const
{
    return static_cast<int>(FIdlers.size());
}

void LoopbackImapServer::TellIdlers(const QByteArray& lines)
{
    for (QTcpSocket* client : FIdlers)
        client->write(lines);
}

void LoopbackImapServer::Accept()
{
    while (QTcpSocket* client = FServer->nextPendingConnection()) {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, [this, client] {
            while (client->canReadLine())
                Line(client, client->readLine().trimmed());
        });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            FIdlers.erase(std::remove(FIdlers.begin(), FIdlers.end(), client), FIdlers.end());
            client->deleteLater();
        });
        client->write("* OK [CAPABILITY " + Capabilities + "] ready\r\n");
    }
}

void LoopbackImapServer::Line(QTcpSocket* client, const QByteArray& line)
{
    if (line.toUpper() == "DONE") {
        FIdlers.erase(std::remove(FIdlers.begin(), FIdlers.end(), client), FIdlers.end());
        client->write(client->property("idleTag").toByteArray() + " OK idle done\r\n");
        return;
    }
    const qsizetype blank = line.indexOf(' ');
    const QByteArray tag = line.left(blank);
    const QByteArray command = line.mid(blank + 1).toUpper();
    QByteArray answer;
    if (command.startsWith("CAPABILITY")) {
        answer = "* CAPABILITY " + Capabilities + "\r\n" + tag + " OK\r\n";
    } else if (command.startsWith("LOGIN")) {
        ++(tag.startsWith('I') ? FIdleLogins : FCheckLogins);
        answer = tag + " OK [CAPABILITY " + Capabilities + "] in\r\n";
    } else if (command.startsWith("STATUS")) {
        answer = "* STATUS INBOX (MESSAGES " + QByteArray::number(Messages) + " UNSEEN " +
                 QByteArray::number(static_cast<qulonglong>(Unseen.size())) + " UIDNEXT 100 UIDVALIDITY 7)\r\n" +
                 tag + " OK\r\n";
    } else if (command.startsWith("EXAMINE")) {
        answer = "* " + QByteArray::number(Messages) + " EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n" + tag +
                 " OK [READ-ONLY] done\r\n";
    } else if (command.startsWith("UID SEARCH")) {
        answer = "* SEARCH";
        for (std::uint32_t uid : Unseen)
            answer += ' ' + QByteArray::number(uid);
        answer += "\r\n" + tag + " OK\r\n";
    } else if (command.startsWith("LOGOUT")) {
        client->write("* BYE logging out\r\n" + tag + " OK\r\n");
        client->disconnectFromHost();
        return;
    } else if (command.startsWith("IDLE")) {
        client->setProperty("idleTag", tag);
        client->write("+ idling\r\n");
        if (WhenIdling == Idling::ByeAndClose) {
            client->write("* BYE not today\r\n");
            client->disconnectFromHost();
            return;
        }
        FIdlers.push_back(client);
        return;
    } else {
        answer = tag + " BAD unknown command\r\n";
    }
    client->write(answer);
}
