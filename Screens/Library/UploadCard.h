#pragma once
// The grid's first cell: a dashed accent card with a plus badge, "DROP IN A SONG" and the promise
// underneath. A click calls onTap once; under the pointer it lifts 3 pt (no glow, no border change).
//
// Made by the grid (CardGrid) on the main thread. Like TrackCard it reserves a painting margin
// for the lift and for the dashed line, which is centred on the outline and not clipped.
#include "Design/TextStyle.h"
#include "Screens/Library/TrackCell.h"

#include <QMargins>

#include <functional>

class HoverLift;

class UploadCard : public PointerCell {
    Q_OBJECT
public:
    explicit UploadCard(std::function<void()> onTap, QWidget* parent = nullptr);

    static constexpr qreal minimumHeight = 210;
    static constexpr qreal cornerRadius = 6;
    static QMargins paintMargins() { return {1, 4, 1, 1}; }
    // At least 210 pt, more only if its content (at `width`) needs it.
    static qreal heightFor(qreal width);

    static TextStyle headlineStyle();
    static TextStyle captionStyle();

    qreal lift() const;
    QRectF cardRect() const;  // in the widget, lift included

protected:
    void paintEvent(QPaintEvent*) override;
    QRect hitRect() const override { return rect().marginsRemoved(paintMargins()); }
    void hoverChanged() override;
    void clicked() override;

private:
    std::function<void()> onTap_;
    HoverLift* lift_;
};
