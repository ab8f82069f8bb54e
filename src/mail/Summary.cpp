#include "Summary.h"

#include <QTimeZone>

// GLib names a member "signals", which Qt's keyword macro would replace.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <memory>

#include <cerrno>
#include <mutex>

namespace {

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// GMime's objects, released when the scope ends.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// GMime gives UTF-8, but passes on bytes it could not convert as they
// came: fromUtf8 makes each invalid sequence U+FFFD.
QString displayText(const char* utf8)
{
    if (!utf8)
        return QString();
    QString text = QString::fromUtf8(utf8);
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return text.trimmed();
}

// The first mailbox of a list, looking into groups (RFC 5322 section
// 3.4: "group: a@b, c@d;").
InternetAddressMailbox* firstMailbox(InternetAddressList* list, int depth = 0)
{
    if (!list || depth > 8)
        return nullptr;
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            return INTERNET_ADDRESS_MAILBOX(address);
        if (INTERNET_ADDRESS_IS_GROUP(address))
            if (InternetAddressMailbox* inner =
                    firstMailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), depth + 1))
                return inner;
    }
    return nullptr;
}

// One RFC 2047 encoded word, "=?charset?encoding?text?=" (section 2),
// with its text decoded to the charset's bytes.
struct EncodedWord {
    qsizetype End = 0;  // just after its "?="
    QByteArray Charset;
    QByteArray Bytes;
};

bool isBlankOrEnd(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool readEncodedWord(QByteArrayView s, qsizetype at, EncodedWord& word)
{
    if (!s.sliced(at).startsWith("=?"))
        return false;
    const qsizetype charsetEnd = s.indexOf('?', at + 2);
    if (charsetEnd < 0 || charsetEnd == at + 2 || charsetEnd + 2 >= s.size() || s[charsetEnd + 2] != '?')
        return false;
    QByteArrayView charset = s.sliced(at + 2, charsetEnd - at - 2);
    // RFC 2231 section 5: "charset*language".
    if (const qsizetype star = charset.indexOf('*'); star >= 0)
        charset = charset.first(star);
    const char encoding = s[charsetEnd + 1];
    const qsizetype textBegin = charsetEnd + 3;
    const qsizetype textEnd = s.indexOf('?', textBegin);
    if (charset.isEmpty() || textEnd < 0 || textEnd + 1 >= s.size() || s[textEnd + 1] != '=')
        return false;
    for (char c : s.sliced(at + 2, textEnd - at - 2))
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    const QByteArrayView text = s.sliced(textBegin, textEnd - textBegin);
    if (encoding == 'B' || encoding == 'b') {
        word.Bytes = QByteArray::fromBase64(QByteArray(text.data(), text.size()));
    } else if (encoding == 'Q' || encoding == 'q') {
        // Section 4.2: "_" is a blank, "=XX" a byte in hexadecimal.
        word.Bytes.clear();
        for (qsizetype k = 0; k < text.size(); ++k) {
            const char c = text[k];
            if (c == '_') {
                word.Bytes.append(' ');
            } else if (c == '=' && k + 2 < text.size() && hexValue(text[k + 1]) >= 0 && hexValue(text[k + 2]) >= 0) {
                word.Bytes.append(static_cast<char>(hexValue(text[k + 1]) * 16 + hexValue(text[k + 2])));
                k += 2;
            } else {
                word.Bytes.append(c);
            }
        }
    } else {
        return false;
    }
    word.Charset = QByteArray(charset.data(), charset.size());
    word.End = textEnd + 2;
    return true;
}

// The bytes of a charset as UTF-8, each that is not valid in it U+FFFD;
// false where iconv knows no such charset.
bool toUtf8(const QByteArray& charset, const QByteArray& bytes, QByteArray& utf8)
{
    iconv_t cd = g_mime_iconv_open("UTF-8", charset.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    utf8.clear();
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char out[1024];
    while (inLeft > 0) {
        char* o = out;
        size_t outLeft = sizeof out;
        const size_t done = g_mime_iconv(cd, &in, &inLeft, &o, &outLeft);
        utf8.append(out, static_cast<qsizetype>(o - out));
        if (done != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ: a byte that begins no character of the charset; EINVAL:
        // a character cut off at the end.
        utf8.append("\xEF\xBF\xBD");
        if (errno != EILSEQ)
            break;
        ++in;
        --inLeft;
    }
    // The shift state back to its initial one, for stateful charsets.
    char* o = out;
    size_t outLeft = sizeof out;
    g_mime_iconv(cd, nullptr, nullptr, &o, &outLeft);
    utf8.append(out, static_cast<qsizetype>(o - out));
    g_mime_iconv_close(cd);
    return true;
}

// The block with every run of encoded words in one charset turned into
// one encoded word in UTF-8 whose bytes are all valid, so that GMime,
// which turns what it cannot convert into "?", leaves nothing to convert.
// A run is taken whole since senders split a character across two adjacent
// words, which section 5 forbids and section 6.2's dropping of the blanks
// between them makes whole again.
QByteArray withValidEncodedWords(QByteArrayView block)
{
    QByteArray out;
    out.reserve(block.size());
    qsizetype k = 0;
    while (k < block.size()) {
        EncodedWord word;
        if (block[k] != '=' || !readEncodedWord(block, k, word)) {
            out.append(block[k]);
            ++k;
            continue;
        }
        qsizetype end = word.End;
        QByteArray bytes = word.Bytes;
        for (;;) {
            // Blanks, and a fold (CR LF and a blank), between two words.
            qsizetype next = end;
            while (next < block.size() && isBlankOrEnd(block[next])) {
                if (block[next] == '\n' && (next + 1 >= block.size() || (block[next + 1] != ' ' && block[next + 1] != '\t')))
                    break;
                ++next;
            }
            if (next == end || next >= block.size() || block[next] == '\n')
                break;
            EncodedWord after;
            if (!readEncodedWord(block, next, after) || after.Charset.compare(word.Charset, Qt::CaseInsensitive) != 0)
                break;
            bytes += after.Bytes;
            end = after.End;
        }
        // A charset that iconv does not know: its ASCII bytes are taken at
        // their word, the others are U+FFFD.
        QByteArray utf8;
        if (!toUtf8(word.Charset, bytes, utf8))
            toUtf8("US-ASCII", bytes, utf8);
        out += "=?UTF-8?B?" + utf8.toBase64() + "?=";
        k = end;
    }
    return out;
}

} // namespace

// The values of the fields From, Subject and Date of a header block, the
// first of each, with their folded lines (RFC 5322 section 2.2.3: a line
// that starts with a blank goes on the field before it) still folded. The
// name may have blanks before its colon (section 4.5.3) and any case; the
// header ends at its empty line. A server's whole header (POP3 TOP) is
// mostly Received lines and signatures: only these three are decoded.
struct SummaryFields {
    std::optional<QByteArray> From, Subject, Date;
};

SummaryFields summaryFields(QByteArrayView block)
{
    SummaryFields fields;
    std::optional<QByteArray>* current = nullptr;
    qsizetype start = 0;
    while (start < block.size()) {
        qsizetype end = start;
        while (end < block.size() && block[end] != '\n')
            ++end;
        QByteArrayView line = block.sliced(start, end - start);
        start = end < block.size() ? end + 1 : end;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (current)
                (*current)->append('\n').append(line.data(), line.size());
            continue;
        }
        current = nullptr;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        QByteArrayView name = line.first(colon);
        while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\t'))
            name.chop(1);
        std::optional<QByteArray>* field = nullptr;
        if (name.compare("from", Qt::CaseInsensitive) == 0)
            field = &fields.From;
        else if (name.compare("subject", Qt::CaseInsensitive) == 0)
            field = &fields.Subject;
        else if (name.compare("date", Qt::CaseInsensitive) == 0)
            field = &fields.Date;
        if (field && !*field) {
            *field = line.sliced(colon + 1).toByteArray();
            current = field;
        }
    }
    return fields;
}

// A field's value as GMime reads it: encoded words made valid UTF-8 first,
// then unfolded.
QByteArray unfolded(const QByteArray& value)
{
    const QByteArray valid = withValidEncodedWords(value);
    char* text = g_mime_utils_header_unfold(valid.constData());
    QByteArray out(text);
    g_free(text);
    return out;
}

std::optional<TMessageSummary> DecodeSummary(QByteArrayView HeaderBlock)
{
    if (HeaderBlock.size() > MaxSummaryHeaderBytes)
        return std::nullopt;
    initGMime();

    const SummaryFields fields = summaryFields(HeaderBlock);
    TMessageSummary summary;
    if (fields.From) {
        Owned<InternetAddressList> list(internet_address_list_parse(nullptr, unfolded(*fields.From).constData()));
        if (InternetAddressMailbox* from = firstMailbox(list.get())) {
            summary.From = displayText(internet_address_get_name(INTERNET_ADDRESS(from)));
            if (summary.From.isEmpty())
                summary.From = displayText(internet_address_mailbox_get_addr(from));
        }
    }
    if (fields.Subject) {
        char* subject = g_mime_utils_header_decode_text(nullptr, unfolded(*fields.Subject).constData());
        summary.Subject = displayText(subject);
        g_free(subject);
    }
    if (fields.Date)
        if (GDateTime* date = g_mime_utils_header_decode_date(unfolded(*fields.Date).constData())) {
            const qint64 seconds = g_date_time_to_unix(date);
            const int offset = static_cast<int>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
            summary.Date = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone(offset));
            g_date_time_unref(date);
        }
    return summary;
}
