#pragma once
// A POP3 server for the TLS tests that is given its conversation up front,
// in plain text and over TLS: implicit TLS is a script that begins with
// AcceptTls, STLS one that accepts TLS after its reply to STLS. It records
// every client line with whether it came inside TLS, the name the client
// sent as SNI, and what the client sent while the server kept silent, and
// it can misbehave on purpose: one TLS record per byte, every byte of the
// wire (handshake included) in a TCP segment of its own, an old protocol
// version, a close without close_notify, plain text where TLS belongs.
//
// It runs on a thread of its own with blocking sockets, so the client under
// test may pump its event loop on the test's thread. The destructor shuts
// the listening and the current socket down, which ends every blocking call
// of that thread at once.

#include "TestPki.h"

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TlsPop3Script {
public:
    // One write: over TLS, one record.
    TlsPop3Script& Send(std::string bytes);
    // One write per byte: over TLS, one record per byte.
    TlsPop3Script& SendPerByte(std::string bytes);
    // Expects one client line, exactly `line` and CR LF; a mismatch is an
    // error and cuts the script short.
    TlsPop3Script& Expect(std::string line);
    // The server side of the TLS handshake; a failure cuts the script short.
    TlsPop3Script& AcceptTls();
    // From here on the server resumes no session it handed out before (new
    // ticket keys, an empty session cache): an offered one is refused.
    TlsPop3Script& ForgetSessions();
    // close_notify, then FIN. The script ends here.
    TlsPop3Script& CloseNotify();
    // FIN only, even inside TLS. The script ends here.
    TlsPop3Script& Close();
    // Sends nothing more and keeps what the client sends (decrypted inside
    // TLS) until it closes. The script ends here.
    TlsPop3Script& Silence();

    // A whole check: TLS first (implicit) or after STLS, then the greeting,
    // USER, PASS, STAT with statReply (CR LF added), QUIT and close_notify.
    static TlsPop3Script Check(bool implicitTls, const std::string& user, const std::string& pass,
                               const std::string& statReply);

private:
    friend class TlsPop3Peer;

    enum class Kind { Send, Expect, AcceptTls, ForgetSessions, CloseNotify, Close, Silence };
    struct Step {
        Kind kind;
        std::string bytes;
        bool perByte = false;
    };
    std::vector<Step> FSteps;
};

class TlsPop3Peer {
public:
    struct Options {
        TestCertificate Certificate;
        // The protocol versions offered, as OpenSSL numbers (TLS1_2_VERSION
        // ...); 0 leaves OpenSSL's own limit.
        int MinVersion = 0;
        int MaxVersion = 0;
        // Every byte the server writes, TLS records included, goes out in a
        // TCP segment of its own, a millisecond apart, so that the client
        // meets records cut anywhere.
        bool Trickle = false;
    };

    explicit TlsPop3Peer(Options options);
    ~TlsPop3Peer();
    TlsPop3Peer(const TlsPop3Peer&) = delete;
    TlsPop3Peer& operator=(const TlsPop3Peer&) = delete;

    std::uint16_t Port() const { return FPort; }
    // Each accepted connection takes the next script; one without a script
    // is an error and is closed at once.
    void Queue(TlsPop3Script script);
    // Blocks until every queued script has been taken and its connection
    // is over (the client closed, or the script was cut short). False on
    // timeout.
    bool WaitOver(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Every script that was taken ran to its end.
    bool AllCompleted() const;

    // Every client line without its line end, "plain: USER alice" or
    // "tls: USER alice", in order.
    std::vector<std::string> ClientLines() const;
    std::vector<std::string> Errors() const;
    // The SNI of the latest handshake; empty when the client sent none.
    std::string ServerName() const;
    // Per handshake, in order: whether the client offered a session (a TLS
    // 1.3 pre_shared_key, a TLS 1.2 ticket or session id), and whether the
    // handshake resumed one.
    std::vector<bool> Offered() const;
    std::vector<bool> Resumed() const;
    // What the client sent during Silence.
    std::string SilentBytes() const;
    // Every byte the client sent from the start of AcceptTls on, as it came
    // over the wire: TLS records and nothing else, unless the client sent
    // something in the clear where it should not.
    std::string ClientBytesSinceTls() const;

    // One connection's state; named here for the BIO that carries it.
    struct Connection;

private:
    void Run();
    bool Serve(Connection& c, const TlsPop3Script& script);
    bool ReadLine(Connection& c, std::string& line);
    bool Write(Connection& c, const std::string& bytes, bool perByte);
    void ReadToEnd(Connection& c, bool keep);
    void AddError(const std::string& text);

    Options FOptions;
    SSL_CTX* FContext = nullptr;
    int FListen = -1;
    std::uint16_t FPort = 0;

    mutable std::mutex FMutex;  // guards everything below
    std::condition_variable FChanged;
    std::deque<TlsPop3Script> FPending;
    int FOpen = 0;  // connections with a script that are not over yet
    bool FAllCompleted = true;
    bool FStopping = false;
    int FCurrent = -1;  // the connection being served, for the destructor
    std::vector<std::string> FLines;
    std::vector<std::string> FErrors;
    std::string FServerName;
    std::vector<bool> FOffered;
    std::vector<bool> FResumed;
    std::string FSilent;
    std::string FSinceTls;

    std::thread FThread;
};
