#include "common/service_locator.h"

#include <utility>

namespace {

struct Entry
{
    std::type_index type;
    std::shared_ptr<void> owner;
    void* raw;
    std::function<void()> close;
};

std::vector<Entry>& entries()
{
    static std::vector<Entry> e;
    return e;
}

} // namespace

void ServiceLocator::store(std::type_index type, std::shared_ptr<void> owner, void* raw, std::function<void()> close)
{
    auto& all = entries();
    // A second registration of a type replaces the first (as a map would);
    // the old instance keeps its place in the close order.
    for (Entry& e : all) {
        if (e.type == type) {
            e.owner = std::move(owner);
            e.raw = raw;
            e.close = std::move(close);
            return;
        }
    }
    all.push_back(Entry{type, std::move(owner), raw, std::move(close)});
}

void* ServiceLocator::lookup(std::type_index type)
{
    for (const Entry& e : entries()) {
        if (e.type == type)
            return e.raw;
    }
    return nullptr;
}

void ServiceLocator::closeAll()
{
    auto& all = entries();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (auto close = std::exchange(it->close, nullptr))
            close();
    }
}

void ServiceLocator::destroyAll()
{
    closeAll();
    auto& all = entries();
    while (!all.empty())
        all.pop_back();
}
