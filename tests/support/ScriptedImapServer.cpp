#include "ScriptedImapServer.h"

namespace imap {

namespace {

std::string tag(int n)
{
    return "A" + std::to_string(n);
}

std::string join(const std::vector<std::uint32_t>& uids)
{
    std::string s;
    for (std::uint32_t uid : uids)
        s += " " + std::to_string(uid);
    return s;
}

} // namespace

std::string Greeting(const std::string& caps)
{
    return "* OK [CAPABILITY " + caps + "] ready\r\n";
}

int AddStat(ImapScript& script, int firstTag, std::uint32_t messages, const std::vector<std::uint32_t>& uids,
            std::uint32_t uidValidity)
{
    int t = firstTag;
    script.Expect(tag(t) + " STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)")
        .Send("* STATUS INBOX (MESSAGES " + std::to_string(messages) + " UNSEEN " + std::to_string(uids.size()) +
              " UIDNEXT 100 UIDVALIDITY " + std::to_string(uidValidity) + ")\r\n" + tag(t) + " OK done\r\n");
    ++t;
    if (uids.empty())
        return t;
    script.Expect(tag(t) + " EXAMINE INBOX")
        .Send("* " + std::to_string(messages) + " EXISTS\r\n* OK [UIDVALIDITY " + std::to_string(uidValidity) +
              "] ok\r\n" + tag(t) + " OK [READ-ONLY] done\r\n");
    ++t;
    script.Expect(tag(t) + " UID SEARCH UNSEEN").Send("* SEARCH" + join(uids) + "\r\n" + tag(t) + " OK done\r\n");
    return t + 1;
}

std::string FetchLine(int t, const std::vector<std::uint32_t>& uids)
{
    std::string set;
    for (std::uint32_t uid : uids)
        set += (set.empty() ? "" : ",") + std::to_string(uid);
    return tag(t) + " UID FETCH " + set + " (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])";
}

std::string SummaryHeader(std::uint32_t uid)
{
    return "From: Sender " + std::to_string(uid) + " <sender-" + std::to_string(uid) +
           "@example.test>\r\nSubject: Message " + std::to_string(uid) + "\r\n\r\n";
}

int AddSummaries(ImapScript& script, int t, const std::vector<std::uint32_t>& uids)
{
    // The message numbers are the server's business; the client goes by UID.
    std::string data;
    int number = 0;
    for (std::uint32_t uid : uids) {
        const std::string header = SummaryHeader(uid);
        data += "* " + std::to_string(++number) + " FETCH (UID " + std::to_string(uid) +
                " BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {" + std::to_string(header.size()) + "}\r\n" + header +
                ")\r\n";
    }
    script.Expect(FetchLine(t, uids)).Send(data + tag(t) + " OK done\r\n");
    return t + 1;
}

ImapScript CheckWithSummaries(const std::string& user, const std::string& pass, std::uint32_t messages,
                              const std::vector<std::uint32_t>& unseenUids, const std::vector<std::uint32_t>& fetched,
                              const std::string& caps)
{
    ImapScript s;
    s.Send(Greeting(caps)).Expect("A1 LOGIN \"" + user + "\" \"" + pass + "\"").Send("A1 OK logged in\r\n");
    int next = AddStat(s, 2, messages, unseenUids);
    if (!fetched.empty())
        next = AddSummaries(s, next, fetched);
    s.Expect(tag(next) + " LOGOUT").Send("* BYE see you\r\n" + tag(next) + " OK done\r\n").Close();
    return s;
}

ImapScript Check(const std::string& user, const std::string& pass, std::uint32_t messages,
                 const std::vector<std::uint32_t>& unseenUids, const std::string& caps)
{
    return CheckWithSummaries(user, pass, messages, unseenUids, {}, caps);
}

std::vector<std::string> CheckLines(const std::string& user, const std::string& pass, bool anyUnseen,
                                    const std::vector<std::uint32_t>& fetched)
{
    std::vector<std::string> lines{"A1 LOGIN \"" + user + "\" \"" + pass + "\"",
                                   "A2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)"};
    if (anyUnseen) {
        lines.push_back("A3 EXAMINE INBOX");
        lines.push_back("A4 UID SEARCH UNSEEN");
        if (!fetched.empty())
            lines.push_back(FetchLine(static_cast<int>(lines.size()) + 1, fetched));
    }
    lines.push_back(tag(static_cast<int>(lines.size()) + 1) + " LOGOUT");
    return lines;
}

} // namespace imap
