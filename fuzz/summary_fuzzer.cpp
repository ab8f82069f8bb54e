// DecodeSummary on any bytes: a header block of a hostile server's choosing
// (what TOP or UID FETCH gave) must give a summary or none, never a crash,
// a leak or a text with a control character or invalid UTF-16.
#include "Summary.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView block(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<TMessageSummary> summary = DecodeSummary(block);
    if (size > static_cast<std::size_t>(MaxSummaryHeaderBytes)) {
        if (summary)
            std::abort();
        return 0;
    }
    if (!summary)
        std::abort();
    for (const QString* text : {&summary->From, &summary->Subject}) {
        if (!text->isValidUtf16())
            std::abort();
        for (QChar c : *text)
            if (c.category() == QChar::Other_Control)
                std::abort();
    }
    return 0;
}
