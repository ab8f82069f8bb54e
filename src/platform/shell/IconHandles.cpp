#include "IconHandles.h"

#include <unordered_map>

namespace platform {
namespace {

struct IconTable {
    HICON next = 1;
    std::unordered_map<HICON, QIcon> icons;
};

IconTable& table()
{
    static IconTable t;
    return t;
}

} // namespace

HICON CreateIconHandle(const QIcon& image)
{
    IconTable& t = table();
    // Skip 0 and every handle still in use when the counter wraps.
    while (t.next == 0 || t.icons.count(t.next) != 0)
        ++t.next;
    HICON h = t.next++;
    t.icons.emplace(h, image);
    return h;
}

QIcon IconFromHandle(HICON icon)
{
    auto& icons = table().icons;
    auto it = icons.find(icon);
    return it == icons.end() ? QIcon() : it->second;
}

void DestroyIcon(HICON icon)
{
    table().icons.erase(icon);
}

} // namespace platform
