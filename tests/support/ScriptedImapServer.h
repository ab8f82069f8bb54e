#pragma once
// IMAP conversations for the scripted server. The server is line-based and
// checks every client line exactly, which suits IMAP: the client numbers
// its tags A1, A2, ... afresh on every connection, so a script can name
// each command as it must come. A literal that the client sends is a line
// end after its announcement, then (after the script's continuation
// request) its bytes with the rest of the command.

#include "ScriptedPop3Server.h"

#include <cstdint>
#include <string>
#include <vector>

using ScriptedImapServer = ScriptedPop3Server;
using ImapScript = Pop3Script;

namespace imap {

// What the scripted servers offer unless a test says otherwise.
inline const std::string Capabilities = "IMAP4rev1 LITERAL+ AUTH=PLAIN IDLE";

// "* OK [CAPABILITY caps] ready" with its line end.
std::string Greeting(const std::string& caps = Capabilities);

// The STATUS and its answer for unseen of messages, and, when some are
// unseen, EXAMINE and UID SEARCH UNSEEN answered with uids; tags from
// firstTag on. Returns the next free tag.
int AddStat(ImapScript& script, int firstTag, std::uint32_t messages, const std::vector<std::uint32_t>& uids,
            std::uint32_t uidValidity = 7);

// A whole plain check: the greeting, LOGIN user pass as quoted strings
// (A1), the status (A2 on), LOGOUT answered with BYE and OK, close; caps
// in the greeting.
ImapScript Check(const std::string& user, const std::string& pass, std::uint32_t messages,
                 const std::vector<std::uint32_t>& unseenUids, const std::string& caps = Capabilities);

// The UID FETCH of the summaries of uids (newest first, as the client asks
// for them), with its tag.
std::string FetchLine(int tag, const std::vector<std::uint32_t>& uids);

// The header block that the FETCH of AddSummaries gives uid: From "Sender
// uid <sender-uid@example.test>", Subject "Message uid".
std::string SummaryHeader(std::uint32_t uid);

// The FETCH of the summaries of uids (FetchLine), answered with
// SummaryHeader of each, at tag. Returns the next free tag.
int AddSummaries(ImapScript& script, int tag, const std::vector<std::uint32_t>& uids);

// Check, with the FETCH of the summaries of fetched (the new ones among
// unseenUids, newest first; none: no FETCH) before LOGOUT, as the program's
// check with "Show Summaries" on makes it.
ImapScript CheckWithSummaries(const std::string& user, const std::string& pass, std::uint32_t messages,
                              const std::vector<std::uint32_t>& unseenUids, const std::vector<std::uint32_t>& fetched,
                              const std::string& caps = Capabilities);

// The lines a whole check sends, as Check (or CheckWithSummaries with
// fetched) expects them.
std::vector<std::string> CheckLines(const std::string& user, const std::string& pass, bool anyUnseen,
                                    const std::vector<std::uint32_t>& fetched = {});

} // namespace imap
