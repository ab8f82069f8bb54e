// Trimming the working set: which mappings lose their pages, and that no
// mapping loses anything of its own.

#include "TestFiles.h"
#include "WorkingSet.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QTemporaryFile>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const std::size_t Page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// Whether the page at address is mapped in the process's page table
// (bit 63 of its /proc/self/pagemap entry).
bool Resident(const void* address)
{
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::uint64_t entry = 0;
    const off_t offset = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / Page * sizeof entry);
    EXPECT_EQ(pread(fd, &entry, sizeof entry, offset), static_cast<ssize_t>(sizeof entry));
    close(fd);
    return (entry >> 63) & 1;
}

// A file of `pages` pages, page i filled with the byte 'a' + i % 26.
class PagedFile {
public:
    explicit PagedFile(std::size_t pages) : pages_(pages)
    {
        EXPECT_TRUE(file_.open());
        for (std::size_t i = 0; i < pages; ++i)
            file_.write(QByteArray(static_cast<qsizetype>(Page), Fill(i)));
        file_.flush();
        fd_ = open(file_.fileName().toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~PagedFile()
    {
        if (map_ != MAP_FAILED)
            munmap(map_, Size());
        close(fd_);
    }

    static char Fill(std::size_t page) { return static_cast<char>('a' + page % 26); }
    std::size_t Size() const { return pages_ * Page; }
    char* Map(int prot, int flags)
    {
        map_ = mmap(nullptr, Size(), prot, flags, fd_, 0);
        EXPECT_NE(map_, MAP_FAILED);
        return static_cast<char*>(map_);
    }
    // Reads a byte of every page, so that each is mapped.
    int Touch() const
    {
        int sum = 0;
        for (std::size_t i = 0; i < pages_; ++i)
            sum += static_cast<const volatile char*>(map_)[i * Page];
        return sum;
    }
    std::size_t ResidentPages() const
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < pages_; ++i)
            n += Resident(static_cast<const char*>(map_) + i * Page);
        return n;
    }

private:
    QTemporaryFile file_;
    std::size_t pages_;
    int fd_ = -1;
    void* map_ = MAP_FAILED;
};

struct MappingCase {
    const char* name;
    int prot;
    int flags;
    bool write;       // write a marker into page 3 after mapping
    int protAfter;    // mprotect to this afterwards (0: keep)
    bool trimmed;     // expected to lose its pages
};

const MappingCase MappingCases[] = {
    {"read-only private", PROT_READ, MAP_PRIVATE, false, 0, true},
    {"read-only shared", PROT_READ, MAP_SHARED, false, 0, true},
    {"code", PROT_READ | PROT_EXEC, MAP_PRIVATE, false, 0, true},
    // What a library's relocated data looks like: its own copies of some
    // pages, read-only since. Unmapping would bring the file's bytes back.
    {"private copy, then read-only", PROT_READ | PROT_WRITE, MAP_PRIVATE, true, PROT_READ, false},
    {"writable private, unwritten", PROT_READ | PROT_WRITE, MAP_PRIVATE, false, 0, false},
    {"writable private, written", PROT_READ | PROT_WRITE, MAP_PRIVATE, true, 0, false},
    {"writable shared, written", PROT_READ | PROT_WRITE, MAP_SHARED, true, 0, false},
};

class TrimMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(TrimMapping, DropsOnlyPagesTheFileHolds)
{
    const MappingCase& c = GetParam();
    const std::size_t pages = 16;
    PagedFile file(pages);
    char* map = file.Map(c.prot, c.flags);
    file.Touch();
    const char marker[] = "own bytes";
    if (c.write)
        std::memcpy(map + 3 * Page, marker, sizeof marker);
    if (c.protAfter) {
        ASSERT_EQ(mprotect(map, file.Size(), c.protAfter), 0);
    }
    ASSERT_EQ(file.ResidentPages(), pages);

    const platform::TrimResult result = platform::TrimWorkingSet();

    EXPECT_GE(result.regions, c.trimmed ? 1u : 0u);
    EXPECT_EQ(file.ResidentPages(), c.trimmed ? 0u : pages);
    for (std::size_t i = 0; i < pages; ++i) {
        if (c.write && i == 3) {
            EXPECT_STREQ(map + i * Page, marker);
        } else {
            EXPECT_EQ(map[i * Page + Page - 1], PagedFile::Fill(i)) << "page " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mappings, TrimMapping, testing::ValuesIn(MappingCases),
                         [](const testing::TestParamInfo<MappingCase>& info) { return caseName(info.param.name); });

// The libraries' code, relocated data and the heap still serve after a
// trim: a virtual call through Qt's tables, its meta-object data and a
// string built on the heap.
TEST(TrimWorkingSet, ProcessKeepsWorking)
{
    std::vector<std::string> kept(1000, std::string(100, 'k'));
    const platform::TrimResult result = platform::TrimWorkingSet();
    EXPECT_GT(result.regions, 0u);
    EXPECT_GT(result.bytes, 0u);

    QObject object;
    object.setObjectName(QStringLiteral("after %1").arg(42));
    EXPECT_STREQ(object.metaObject()->className(), "QObject");
    EXPECT_EQ(object.objectName(), QStringLiteral("after 42"));
    for (const std::string& s : kept)
        ASSERT_EQ(s, std::string(100, 'k'));
}

// Trimming when due: nothing below the growth since the last trim, a trim
// from there on.
TEST(TrimWorkingSet, IfGrownWaitsForTheGrowth)
{
    platform::TrimWorkingSet();
    const std::size_t pages = 256;
    PagedFile file(pages);
    file.Map(PROT_READ, MAP_PRIVATE);
    file.Touch();

    EXPECT_EQ(platform::TrimWorkingSetIfGrown(std::size_t{1} << 30).regions, 0u);
    EXPECT_EQ(file.ResidentPages(), pages);

    EXPECT_GT(platform::TrimWorkingSetIfGrown(pages * Page / 2).regions, 0u);
    EXPECT_EQ(file.ResidentPages(), 0u);
}

} // namespace
