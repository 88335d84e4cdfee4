#pragma once
// One painted text of a screen in a TextStyle and a colour: wrapped at word boundaries (its height
// follows its width) or on one line cut with "…". Never rich text: markup in a title shows as typed.
//
// Main thread only.
#include "Design/TextStyle.h"

#include <QWidget>

class TextLabel : public QWidget {
    Q_OBJECT
public:
    enum class Lines { wrap, one };

    TextLabel(TextStyle style, QColor colour, Qt::Alignment alignment = Qt::AlignLeft, Lines lines = Lines::wrap,
              QWidget* parent = nullptr);

    // Repaints, and asks for a new height, only when the text differs.
    void setText(const QString& text);
    const QString& text() const { return text_; }
    const TextStyle& style() const { return style_; }
    const QColor& colour() const { return colour_; }

    bool hasHeightForWidth() const override { return lines_ == Lines::wrap; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TextStyle style_;
    QColor colour_;
    Qt::Alignment alignment_;
    Lines lines_;
    QString text_;
    mutable int cachedWidth_ = -1;  // wrapping is measured once per width and text
    mutable int cachedHeight_ = 0;
};
