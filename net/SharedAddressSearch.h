// SPDX-License-Identifier: MIT
// SharedAddressSearch: the address searches of several stations as one. Each station searches
// with its own probe, all at once; a candidate one search is probing is passed over by the
// others, and the address a station takes is reserved for it until it lets it go: no other
// search picks it, whether that module answers ping yet or not. So the stations' searches run
// side by side, not one after the other, and never end on the same address.
#pragma once

#include <QObject>
#include <QString>

#include <map>

namespace net {

class FreeAddressSearch;

class SharedAddressSearch : public QObject
{
    Q_OBJECT
public:
    using Owner = const void *; // a station, known only by its identity

    explicit SharedAddressSearch(QObject *parent = nullptr);

    // `search` becomes `owner`'s: it skips what the others probe or hold. It must outlive this
    // object or leave() first.
    void join(Owner owner, FreeAddressSearch &search);
    void leave(Owner owner);

    // Reserves `address` for `owner` in place of whatever it held.
    void reserve(Owner owner, const QString &address);
    // Lets the owner's address go.
    void release(Owner owner);

    bool isReserved(const QString &address) const;
    QString reservedFor(Owner owner) const;

private:
    // Whether `candidate` is reserved, or probed by a search other than `owner`'s.
    bool taken(Owner owner, const QString &candidate) const;

    std::map<Owner, FreeAddressSearch *> m_searches;
    std::map<Owner, QString> m_probing; // the candidate each running search is probing
    std::map<Owner, QString> m_reserved;
};

} // namespace net
