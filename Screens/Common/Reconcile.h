#pragma once
// What the screens' reconciling share: the widgets kept by id for the records shown, and the
// removal of those whose record is gone. Main thread only.
#include <QHash>
#include <QSet>
#include <QUuid>
#include <QWidget>

// Hides and deletes (later: a click may be running inside it) every widget whose id is not in
// `shown`, and forgets it.
template <typename W>
void dropUnshown(QHash<QUuid, W*>& widgets, const QSet<QUuid>& shown)
{
    for (auto it = widgets.begin(); it != widgets.end();) {
        if (shown.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->hide();
        it.value()->deleteLater();
        it = widgets.erase(it);
    }
}
