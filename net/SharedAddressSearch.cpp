// SPDX-License-Identifier: MIT
#include "net/SharedAddressSearch.h"

#include <algorithm>

namespace net {

SharedAddressSearch::SharedAddressSearch(FreeAddressSearch &search, QObject *parent) : QObject(parent), m_search(search)
{
    // Every candidate the search considers is checked against the addresses reserved by all
    // owners.
    m_search.setSkip([this](const QString &candidate) { return isReserved(candidate); });
}

SharedAddressSearch::~SharedAddressSearch()
{
    // The predicate captures this; clearing it keeps the search from calling into a destroyed
    // object.
    m_search.setSkip({});
}

void SharedAddressSearch::find(Owner owner, const QString &localAddress, FreeAddressSearch::Done done)
{
    // Requests are served in arrival order; a search starts at once only when none is running.
    m_waiting.push_back({owner, localAddress, std::move(done)});
    if (!m_running)
        startNext();
}

void SharedAddressSearch::startNext()
{
    if (m_waiting.empty())
        return;
    // The request leaves the queue before its search starts, so the queue holds only requests
    // still to run.
    Request request = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_running = true;
    m_search.FindFreeModuleAddress(request.localAddress,
                                   [this, done = std::move(request.done)](const FreeAddressSearch::Result &result) {
                                       // The owner takes (and reserves) the address inside `done`, before the next
                                       // search begins, so that one already skips it.
                                       if (done)
                                           done(result);
                                       // m_running stays true while done runs, so a find() made
                                       // from inside done waits in the queue and is started by
                                       // startNext() here.
                                       m_running = false;
                                       startNext();
                                   });
}

void SharedAddressSearch::reserve(Owner owner, const QString &address)
{
    // Each owner holds one address, and a second reserve replaces the first.
    m_reserved[owner] = address;
}

void SharedAddressSearch::release(Owner owner)
{
    m_reserved.erase(owner);
}

bool SharedAddressSearch::isReserved(const QString &address) const
{
    // Compares the text against every owner's reserved address.
    return std::any_of(m_reserved.begin(), m_reserved.end(), [&](const auto &held) { return held.second == address; });
}

QString SharedAddressSearch::reservedFor(Owner owner) const
{
    const auto held = m_reserved.find(owner);
    // An owner with no reservation gets an empty string.
    return held == m_reserved.end() ? QString() : held->second;
}

} // namespace net
