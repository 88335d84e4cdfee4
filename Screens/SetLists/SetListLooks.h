#pragma once
// The looks of the set-lists screen's buttons and boxes, shared by the rail and the editor.
// Main thread only (colours and fonts).
#include "Design/PlainButton.h"

#include <QWidget>

namespace SetListLooks {

ButtonLook newSetList();  // "+ NEW SET LIST": dashed accent on the soft tint, the rail's width
ButtonLook cardPlay();    // a card's "▶ PLAY": accent ink on an ink capsule
ButtonLook playSet();     // "▶ PLAY SET": accent ink on an accent capsule
ButtonLook deleteSet();   // "DELETE": dimmed ink in a faint capsule outline
ButtonLook square();      // "▲", "▼", "✕": 28 by 28 in a faint rounded outline
ButtonLook add();         // "+ ADD": accent text in an accent capsule outline

}  // namespace SetListLooks

// A dashed placeholder box exactly 90 high across the available width, its caption centred.
class DashedBox : public QWidget {
    Q_OBJECT
public:
    explicit DashedBox(QString caption, QWidget* parent = nullptr);
    static constexpr int boxHeight = 90;
    const QString& caption() const { return caption_; }
    QSize sizeHint() const override { return {400, boxHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString caption_;
};
