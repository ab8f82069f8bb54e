#pragma once
// A TPOP3 connected over loopback to a peer that the fuzz target drives: the
// client's real socket layer, notifications and waits read what the peer
// writes. The listener, the scripted resolver that names its port and the
// client live for the whole fuzzing process; each input gets a connection
// of its own.

#include "Pop3.h"

#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <string>

// Exposes what the targets drive and look at; behaviour is the component's.
class FuzzPOP3 : public TPOP3 {
public:
    FuzzPOP3() : TPOP3(nullptr) {}
    using TPOP3::ReadReply;
    using TMailBase::OpenConnection;
    bool CountdownArmed() const { return FTimeOutTimer->Enabled(); }
    void SetStatFields(std::int32_t count, std::int32_t size)
    {
        FMessageCount = count;
        FMailboxSize = size;
    }
};

class FuzzConnection {
public:
    // The process's one connection object (needs a QCoreApplication).
    static FuzzConnection& Instance();

    // Opens a new connection: the client's Connect and the TCP connect, then
    // the peer's end. Aborts the process when that fails: the target cannot
    // run without it.
    void Open();
    // Writes bytes from the peer. chunk 0: all of them now; otherwise the
    // first chunk now and one chunk per pass of the client's event loop
    // while it waits. The peer ends its side (FIN) after the last byte.
    void Feed(const std::string& bytes, std::size_t chunk);
    // Closes both ends; the peer's end with a reset, so that no connection
    // of the many a fuzzing run makes lingers in TIME_WAIT.
    void Close();

    FuzzPOP3& Client() { return FClient; }

private:
    FuzzConnection();
    void WriteNext();

    int FListen = -1;
    int FPeer = -1;
    std::uint16_t FPort = 0;
    FuzzPOP3 FClient;
    QTimer FWriter;
    std::string FPending;
    std::size_t FChunk = 0;
};

// Creates the QCoreApplication of a target that needs an event loop.
void FuzzInitApplication(int* argc, char*** argv);
