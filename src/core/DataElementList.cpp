#include "core/DataElementList.h"

namespace
{
// The storages a thread keeps. Reached through a plain pointer, so that lists destroyed
// during the thread's (or the process's) exit, after the store has gone, free their own.
struct KeptStorage
{
    std::vector<std::vector<DataElement>> storages;
};

thread_local KeptStorage* t_kept = nullptr;
thread_local bool t_exiting = false;

struct KeptStorageOwner
{
    ~KeptStorageOwner()
    {
        t_exiting = true;
        delete t_kept;
        t_kept = nullptr;
    }
};

KeptStorage* Kept()
{
    if (t_kept == nullptr && !t_exiting)
    {
        thread_local KeptStorageOwner owner;
        t_kept = new KeptStorage;
        t_kept->storages.reserve(DataElementList::cKeptPerThread);
    }
    return t_kept;
}
} // namespace

void DataElementList::Keep(std::vector<DataElement>&& storage) noexcept
{
    if (storage.capacity() == 0)
        return;
    KeptStorage* kept = t_exiting ? nullptr : t_kept;
    if (kept == nullptr || kept->storages.size() >= cKeptPerThread)
        return; // freed by the caller's vector
    storage.clear();
    kept->storages.push_back(std::move(storage));
}

void DataElementList::Reuse()
{
    KeptStorage* kept = Kept();
    if (kept != nullptr && !kept->storages.empty())
    {
        m_elements = std::move(kept->storages.back());
        kept->storages.pop_back();
        return;
    }
    m_elements.reserve(cFirstCapacity);
}
