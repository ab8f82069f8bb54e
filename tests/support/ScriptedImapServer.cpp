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

ImapScript Check(const std::string& user, const std::string& pass, std::uint32_t messages,
                 const std::vector<std::uint32_t>& unseenUids, const std::string& caps)
{
    ImapScript s;
    s.Send(Greeting(caps)).Expect("A1 LOGIN \"" + user + "\" \"" + pass + "\"").Send("A1 OK logged in\r\n");
    const int next = AddStat(s, 2, messages, unseenUids);
    s.Expect(tag(next) + " LOGOUT").Send("* BYE see you\r\n" + tag(next) + " OK done\r\n").Close();
    return s;
}

std::vector<std::string> CheckLines(const std::string& user, const std::string& pass, bool anyUnseen)
{
    std::vector<std::string> lines{"A1 LOGIN \"" + user + "\" \"" + pass + "\"",
                                   "A2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)"};
    if (anyUnseen) {
        lines.push_back("A3 EXAMINE INBOX");
        lines.push_back("A4 UID SEARCH UNSEEN");
    }
    lines.push_back(tag(static_cast<int>(lines.size()) + 1) + " LOGOUT");
    return lines;
}

} // namespace imap
