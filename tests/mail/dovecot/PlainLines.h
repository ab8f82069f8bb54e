#pragma once
// A plain blocking connection of the test's own to the server, for asking
// Dovecot what it answers itself; the test's watchdog bounds its reads.

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

class PlainLines {
public:
    PlainLines(const QString& host, std::uint16_t port)
    {
        // A numeric IPv4 or IPv6 address, as the servers of the tests have.
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* address = nullptr;
        EXPECT_EQ(::getaddrinfo(host.toLatin1().constData(), QByteArray::number(port).constData(), &hints, &address),
                  0);
        if (!address)
            return;
        FSocket = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(FSocket, 0);
        EXPECT_EQ(::connect(FSocket, address->ai_addr, address->ai_addrlen), 0);
        ::freeaddrinfo(address);
    }
    ~PlainLines()
    {
        if (FSocket >= 0)
            ::close(FSocket);
    }
    PlainLines(const PlainLines&) = delete;
    PlainLines& operator=(const PlainLines&) = delete;

    // The next line, without its line end.
    QByteArray Read()
    {
        QByteArray line;
        char c;
        while (::recv(FSocket, &c, 1, 0) == 1 && c != '\n')
            line += c;
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }
    // Sends the line and CR LF.
    void Write(const QByteArray& line)
    {
        const QByteArray bytes = line + "\r\n";
        EXPECT_EQ(::send(FSocket, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
    }

private:
    int FSocket = -1;
};
