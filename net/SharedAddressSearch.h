// SPDX-License-Identifier: MIT
// SharedAddressSearch: one address search for several stations. A station that asks while another
// station's search runs waits its turn. The address a station takes is reserved for it until it
// lets it go: no later search picks it, whether that module answers ping yet or not.
#pragma once

#include "net/FreeAddressSearch.h"

#include <QObject>
#include <QString>

#include <deque>
#include <map>

namespace net {

class SharedAddressSearch : public QObject
{
    Q_OBJECT
public:
    using Owner = const void *; // a station, known only by its identity

    explicit SharedAddressSearch(FreeAddressSearch &search, QObject *parent = nullptr);
    ~SharedAddressSearch() override;

    // Searches for `owner` once the searches asked for before it have ended; `done` runs once,
    // from the event loop. A search skips every reserved address.
    void find(Owner owner, const QString &localAddress, FreeAddressSearch::Done done);
    // Reserves `address` for `owner` in place of whatever it held.
    void reserve(Owner owner, const QString &address);
    // Lets the owner's address go. A search it asked for still runs and its `done` still runs:
    // the station decides whether it takes the address (as a single run does after a Stop).
    void release(Owner owner);

    bool isReserved(const QString &address) const;
    QString reservedFor(Owner owner) const;
    bool searching() const { return m_running; }

private:
    struct Request
    {
        Owner owner;
        QString localAddress;
        FreeAddressSearch::Done done;
    };
    void startNext();

    FreeAddressSearch &m_search;
    std::deque<Request> m_waiting;
    std::map<Owner, QString> m_reserved;
    bool m_running = false;
};

} // namespace net
