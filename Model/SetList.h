#pragma once
// A named play order of songs. A plain value; `songs` may name ids that no library track has.
#include <QString>
#include <QUuid>

#include <vector>

struct SetList {
    QUuid id;
    QString name;
    std::vector<QUuid> songs;  // track ids in play order

    bool operator==(const SetList&) const = default;
};
