#pragma once
// A POP3 server for tests that is given the whole conversation up front: what
// it sends and, in order, every line the client must send. It checks each
// client line as it comes, records the transcript and the faults, and can
// misbehave on purpose (delayed replies, one byte per packet, an early close or
// reset, silence, a line that never ends).
//
// The server runs on a thread of its own with plain non-blocking POSIX
// sockets and one poll() loop, so the client under test may pump its event
// loop on the test's thread while it waits. Every wait of that loop also
// watches an eventfd, which the destructor signals: the thread stops at once.
//
// "Closing" a connection here means sending FIN (shutdown of the write side)
// and then reading on until the client closes too, so that the client's last
// lines are still recorded and its close can be observed. Only Reset drops
// the socket at once. Once a script is over, client lines are no longer
// checked against anything, but one that ends in a bare LF is still an error.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One conversation: what the server sends and what it expects the client to send, in order.
class Pop3Script {
public:
    // Sends raw bytes as they stand (the caller writes the line ends: "+OK\r\n", "+OK\n", "+OK\r" ...).
    Pop3Script& Send(std::string bytes);
    // Sends after a delay that starts when the step is reached.
    Pop3Script& SendAfter(std::chrono::milliseconds delay, std::string bytes);
    // Sends one byte per write, with a pause of perByte between two bytes, so that they arrive apart.
    Pop3Script& SendBytewise(std::string bytes, std::chrono::milliseconds perByte = std::chrono::milliseconds(1));
    // Expects one client line: exactly `line` followed by CR LF. A mismatch (a bare LF included) is recorded
    // as an error and the server closes the connection at once.
    Pop3Script& Expect(std::string line);
    // A line the client may send here: when its next line is `line`, the
    // server takes it and sends `reply`; any other line goes on to the next
    // step.
    Pop3Script& MayExpect(std::string line, std::string reply);
    // Closes the connection (FIN); the script ends here.
    Pop3Script& Close();
    // Aborts the connection with a reset (SO_LINGER 0, then close); the script ends here.
    Pop3Script& Reset();
    // The script ends here: the server sends nothing more and records what comes until the client closes.
    Pop3Script& Silence();
    // The script ends here: the server sends 'A' bytes without any line end until the client closes.
    Pop3Script& Endless();
    // A plain successful check: greeting, USER user, PASS pass, STAT answered with statReply (a line without
    // its end; CR LF is added unless it already ends in LF), QUIT, close. A UIDL after STAT (the program asks
    // for the ids when STAT counted messages) is answered with the ids "id-1" ... "id-N" of the N messages that
    // statReply counts (up to 10,000; beyond that, or for a reply that is no count, with "-ERR"). The
    // summaries of new messages that a check may fetch after the UIDL ("TOP n 0", newest first) are
    // answered as MayTop does.
    static std::string UidlReply(int count);
    static Pop3Script Check(const std::string& user, const std::string& pass, const std::string& statReply);
    // The header block "TOP n 0" gets: From "Sender n <sender-n@example.test>", Subject "Message n".
    static std::string TopReply(int number);
    // A MayExpect of "CAPA" (answered with no listing), then of "TOP n 0", answered with TopReply(n), for
    // each n from count down to 1 (at most
    // 10,000): a check that fetches the summaries of any of those messages, highest number first, goes
    // through, and one that fetches none too.
    Pop3Script& MayTop(int count);

private:
    friend class ScriptedPop3Server;

    enum class Kind { Send, Expect, MayExpect, Close, Reset, Silence, Endless };
    struct Step {
        Kind kind;
        std::string bytes;                         // what Send writes, or the line Expect wants
        std::chrono::milliseconds delay{0};        // Send: before the first byte
        bool bytewise = false;                     // Send: one byte per write
        std::chrono::milliseconds perByte{0};      // Send bytewise: pause between two bytes
        std::string reply = {};                    // MayExpect: what is sent when the line comes
    };
    std::vector<Step> FSteps;
};

class ScriptedPop3Server {
public:
    // Binds 127.0.0.1 on a free port, listens at once and starts its thread.
    ScriptedPop3Server();
    // Stops the thread and closes every socket.
    ~ScriptedPop3Server();

    ScriptedPop3Server(const ScriptedPop3Server&) = delete;
    ScriptedPop3Server& operator=(const ScriptedPop3Server&) = delete;

    std::uint16_t Port() const;
    // Each accepted connection takes the next queued script. A connection with no script left is recorded
    // as an error, counted in Accepted() and closed at once.
    void Queue(Pop3Script script);
    // Blocks until every queued script is over (ran to its end, or was cut short by a mismatch or a failed
    // send) and each of its connections is closed by either side. True only when every script ran to its
    // end; false on timeout or as soon as it is clear that a script was cut short.
    bool WaitDone(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Blocks until the client side of the latest connection has closed: the server read EOF or got a reset
    // (a connection the server reset counts as closed). False on timeout.
    bool WaitClientClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Blocks until the server holds no accepted connection's descriptor any more (each closes once both
    // sides are done with it), so that a test can count the process's descriptors. False on timeout.
    bool WaitSocketsClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every line the client sent, without its line end, in order, whatever the script expected.
    std::vector<std::string> ClientLines() const;
    // Mismatches and unexpected events, one text each; empty when all went well.
    std::vector<std::string> Errors() const;
    // Every queued script was taken by a connection and ran to its end.
    bool AllScriptsUsed() const;
    // Connections accepted so far, those without a script included.
    int Accepted() const;

private:
    struct Connection;

    void Run();
    void AcceptOne(std::vector<Connection>& connections);
    void Receive(Connection& c);
    void TakeLine(Connection& c, std::string line, bool crlf);
    void Advance(Connection& c);
    bool WriteStep(Connection& c, const Pop3Script::Step& step);
    void WriteEndless(Connection& c);
    void WriteFailed(Connection& c, int error);
    void Abort(Connection& c, const std::string& why);
    void EndScript(Connection& c);
    void ClientClosed(Connection& c);
    void NoteClosed(Connection& c);
    void CloseSocket(Connection& c);
    void AddError(const Connection& c, const std::string& text);

    int FListen = -1;
    int FWake = -1;                 // eventfd; readable once the destructor wants the thread to stop
    std::uint16_t FPort = 0;

    mutable std::mutex FMutex;      // guards everything below
    std::condition_variable FChanged;
    std::deque<Pop3Script> FPending;
    std::vector<std::string> FLines;
    std::vector<std::string> FErrors;
    int FAccepted = 0;
    int FTaken = 0;                 // scripts handed to a connection
    int FCompleted = 0;             // of those, the ones that ran to their end
    int FAborted = 0;               // of those, the ones cut short
    int FOpenScripted = 0;          // connections with a script that neither side has closed yet
    int FOpenSockets = 0;           // accepted connections whose descriptor is still open
    bool FLatestClientClosed = false;

    std::thread FThread;
};

// A loopback port that refuses connections: bound, closed again, and probed to refuse right after.
std::uint16_t RefusingPort();

// A loopback port where the TCP connection opens (the kernel completes the handshake) but nobody ever
// accepts or answers, for as long as the object lives.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();

    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t Port() const;

private:
    int FSocket = -1;
    std::uint16_t FPort = 0;
};
