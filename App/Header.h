#pragma once
// The band across the top of the window: the logo (back to the library), one pill per section
// with the current one underlined, and the search box. It keeps no state of its own: the section
// comes in through setSection, a choice goes out through `selected`, and the search text lives in
// the application model (the root view binds the field to it). Main thread only.
#include "Design/TextStyle.h"
#include "Model/Route.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>

#include <vector>

// The application's icon, drawn by us, at any square size.
void paintAppIcon(QPainter& painter, const QRectF& square);

// The icon and the two-colour wordmark "RIM" "SHADE"; a click anywhere in it chooses the library.
class Logo : public QWidget {
    Q_OBJECT
public:
    explicit Logo(QWidget* parent = nullptr);
    static constexpr qreal iconSize = 58;
    static constexpr qreal spacing = 8;
    static TextStyle wordmarkStyle();
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A section's plain button; the underline is painted over the bottom padding, so the highlight
// moving never moves a pill.
class NavPill : public QAbstractButton {
    Q_OBJECT
public:
    NavPill(const QString& title, QWidget* parent = nullptr);
    static TextStyle textStyle();
    static constexpr qreal underlineHeight = 3;

    void setActive(bool active);
    bool isActive() const { return active_; }
    QColor textColour() const;
    QColor underlineColour() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    bool active_ = false;
};

// The 300 × 42 outlined box with the magnifying glass and the single-line search field.
class SearchBox : public QWidget {
    Q_OBJECT
public:
    explicit SearchBox(QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLineEdit* field_;
};

class AppHeader : public QWidget {
    Q_OBJECT
public:
    explicit AppHeader(QWidget* parent = nullptr);
    static constexpr int fixedHeight = 74;

    void setSection(Screen section);
    Screen section() const { return section_; }
    const std::vector<NavPill*>& pills() const { return pills_; }
    Logo* logo() const { return logo_; }
    QLineEdit* searchField() const { return searchBox_->field(); }

    // Shows the model's search text without disturbing the caret when the field already holds it.
    void showSearch(const QString& text);

signals:
    void selected(Screen section);
    void searchEdited(const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Logo* logo_;
    std::vector<NavPill*> pills_;
    SearchBox* searchBox_;
    Screen section_ = Screen::library;
};
