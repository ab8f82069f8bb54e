#include "WorkingSet.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

std::size_t PageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// A number at the start of text, in the given base; 0 when there is none.
std::uintptr_t Number(std::string_view text, int base = 10)
{
    std::uintptr_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

std::string_view Field(std::string_view& rest)
{
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// One entry of /proc/self/smaps, as far as the choice needs it.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool candidate = false; // not writable, and backed by a file
    std::size_t rssKib = 0;
    std::size_t ownKib = 0; // private copies: Anonymous and Swap
    bool special = false;   // locked, I/O, PFN, huge pages, userfaultfd

    // Header: "start-end perms offset dev inode [path]".
    void Begin(std::string_view line)
    {
        *this = Mapping{};
        std::string_view rest = line;
        const std::string_view range = Field(rest);
        const std::string_view perms = Field(rest);
        Field(rest); // offset
        Field(rest); // device
        const std::string_view inode = Field(rest);
        const std::size_t dash = range.find('-');
        if (dash == std::string_view::npos || perms.size() < 4)
            return;
        start = Number(range.substr(0, dash), 16);
        end = Number(range.substr(dash + 1), 16);
        candidate = perms[1] != 'w' && Number(inode) != 0;
    }

    // "Name:   N kB" lines and the closing "VmFlags: ..." line.
    void Add(std::string_view line)
    {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        const std::string_view name = line.substr(0, colon);
        std::string_view rest = line.substr(colon + 1);
        if (name == "Rss")
            rssKib = Number(Field(rest));
        else if (name == "Anonymous" || name == "Swap")
            ownKib += Number(Field(rest));
        else if (name == "VmFlags") {
            for (std::string_view flag = Field(rest); !flag.empty(); flag = Field(rest)) {
                if (flag == "lo" || flag == "io" || flag == "pf" || flag == "ht" || flag == "um" || flag == "uw")
                    special = true;
            }
        }
    }

    bool Trimmable() const { return candidate && !special && ownKib == 0 && rssKib > 0 && end > start; }
};

// A header line starts with the range: hex digits, then '-'.
bool IsHeader(std::string_view line)
{
    const std::size_t dash = line.find('-');
    if (dash == 0 || dash == std::string_view::npos)
        return false;
    return line.substr(0, dash).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::size_t FileBackedResident()
{
    // "size resident shared ...", in pages; shared is the file-backed part.
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return 0;
    unsigned long size = 0, resident = 0, shared = 0;
    const bool read = std::fscanf(statm, "%lu %lu %lu", &size, &resident, &shared) == 3;
    std::fclose(statm);
    return read ? shared * PageSize() : 0;
}

std::size_t LastTrimEnd = 0;

} // namespace

TrimResult TrimWorkingSet()
{
    TrimResult result;
    // Read line by line through a small buffer: a copy of the whole file
    // would grow the heap by as much as it hands back.
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps)
        return result;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    Mapping mapping;
    for (ssize_t length; (length = getline(&buffer, &capacity, smaps)) > 0;) {
        std::string_view line(buffer, static_cast<std::size_t>(length));
        if (line.back() == '\n')
            line.remove_suffix(1);
        if (IsHeader(line)) {
            mapping.Begin(line);
            continue;
        }
        mapping.Add(line);
        // VmFlags closes each entry.
        if (StartsWith(line, "VmFlags:") && mapping.Trimmable() &&
            madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) == 0) {
            ++result.regions;
            result.bytes += mapping.rssKib * 1024;
        }
    }
    std::free(buffer);
    std::fclose(smaps);
    malloc_trim(0);
    LastTrimEnd = FileBackedResident();
    return result;
}

TrimResult TrimWorkingSetIfGrown(std::size_t growth)
{
    const std::size_t now = FileBackedResident();
    if (now < LastTrimEnd + growth)
        return {};
    return TrimWorkingSet();
}

} // namespace platform
