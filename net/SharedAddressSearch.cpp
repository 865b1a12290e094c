// SPDX-License-Identifier: MIT
#include "net/SharedAddressSearch.h"

#include "net/FreeAddressSearch.h"

#include <algorithm>

namespace net {

SharedAddressSearch::SharedAddressSearch(QObject *parent) : QObject(parent) {}

void SharedAddressSearch::join(Owner owner, FreeAddressSearch &search)
{
    leave(owner);
    m_searches[owner] = &search;
    search.setSkip([this, owner](const QString &candidate) { return taken(owner, candidate); });
    // The skip is asked before each candidate goes to the probe, in the same call that announces
    // it: no other search can slip in between.
    connect(&search, &FreeAddressSearch::probing, this,
            [this, owner](const QString &candidate) { m_probing[owner] = candidate; });
    connect(&search, &FreeAddressSearch::ended, this, [this, owner] { m_probing.erase(owner); });
}

void SharedAddressSearch::leave(Owner owner)
{
    const auto joined = m_searches.find(owner);
    if (joined == m_searches.end())
        return;
    joined->second->setSkip({});
    disconnect(joined->second, nullptr, this, nullptr);
    m_searches.erase(joined);
    m_probing.erase(owner);
    m_reserved.erase(owner);
}

bool SharedAddressSearch::taken(Owner owner, const QString &candidate) const
{
    return isReserved(candidate) || std::any_of(m_probing.begin(), m_probing.end(), [&](const auto &probing) {
               return probing.first != owner && probing.second == candidate;
           });
}

void SharedAddressSearch::reserve(Owner owner, const QString &address)
{
    m_reserved[owner] = address;
}

void SharedAddressSearch::release(Owner owner)
{
    m_reserved.erase(owner);
}

bool SharedAddressSearch::isReserved(const QString &address) const
{
    return std::any_of(m_reserved.begin(), m_reserved.end(), [&](const auto &held) { return held.second == address; });
}

QString SharedAddressSearch::reservedFor(Owner owner) const
{
    const auto held = m_reserved.find(owner);
    return held == m_reserved.end() ? QString() : held->second;
}

} // namespace net
