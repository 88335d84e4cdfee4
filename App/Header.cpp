/*
 * Measures, paints and wires the top band. A click on a pill or the logo moves no highlight by
 * itself: it only emits a signal, and the underline follows when the owner calls setSection. Logo
 * and NavPill measure their text once, in their constructors, and fix their size to it, so the
 * fonts must be registered before a header is built. The pills stand in the order of
 * Navigation::allScreens, and setSection matches them by index.
 */
#include "App/Header.h"

#include "App/Navigation.h"
#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

// Each measure is a fraction of the square's width, and the height is not read. At 58 the tile is
// inset by 3.48 and is 51.04 wide. The painter's state is put back at the end, so callers can go
// on drawing.
void paintAppIcon(QPainter& painter, const QRectF& square)
{
    // A drum seen from above-front: an amber tile, a dark shell and a pale head with a rim shadow.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = square.width();
    painter.translate(square.topLeft());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accent());
    painter.drawRoundedRect(QRectF(0.06 * s, 0.06 * s, 0.88 * s, 0.88 * s), 0.2 * s, 0.2 * s);
    painter.setBrush(Theme::accentInk());
    painter.drawRoundedRect(QRectF(0.2 * s, 0.36 * s, 0.6 * s, 0.36 * s), 0.06 * s, 0.06 * s);
    // This ellipse rounds off the shell: the rectangle ends at 0.72 of the side, and the ellipse
    // reaches down to 0.8. The head below is centred on 0.36, the shell's top edge, and so hides
    // its corners.
    painter.drawEllipse(QRectF(0.2 * s, 0.6 * s, 0.6 * s, 0.2 * s));
    painter.setBrush(Theme::ink());
    painter.drawEllipse(QRectF(0.2 * s, 0.26 * s, 0.6 * s, 0.2 * s));
    painter.setBrush(Theme::tertiary());
    painter.drawEllipse(QRectF(0.45 * s, 0.32 * s, 0.1 * s, 0.06 * s));
    painter.restore();
}

// --- Logo

Logo::Logo(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

TextStyle Logo::wordmarkStyle() { return {Fonts::antonFamily, 32.5, QFont::Normal, 1}; }

QSize Logo::sizeHint() const
{
    const TextStyle style = wordmarkStyle();
    // The two words are measured apart because paintEvent draws them as two runs; both places must
    // add up the same parts. Rounding up keeps the last letter from being cut.
    const qreal width = iconSize + spacing + style.width("RIM") + style.width("SHADE");
    return {int(std::ceil(width)), int(iconSize)};
}

void Logo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintAppIcon(painter, QRectF(0, (height() - iconSize) / 2, iconSize, iconSize));
    const TextStyle style = wordmarkStyle();
    const qreal x = iconSize + spacing;
    const qreal rimWidth = style.width("RIM");
    style.draw(painter, QRectF(x, 0, rimWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, "RIM", Theme::ink());
    style.draw(painter, QRectF(x + rimWidth, 0, width() - x - rimWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
               "SHADE", Theme::accent());
}

void Logo::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt keeps sending the mouse to the widget where the button went down, so a release can come
    // from outside; dragging away before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

// --- NavPill

NavPill::NavPill(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // A click on a pill leaves the keyboard focus where it was, for instance in the search field.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

TextStyle NavPill::textStyle() { return {Fonts::archivoFamily, 15, QFont::Bold, 2}; }

void NavPill::setActive(bool active)
{
    // setSection calls this on each pill, so only those whose state really changes are repainted.
    if (active_ == active)
        return;
    active_ = active;
    update();
}

QColor NavPill::textColour() const { return active_ ? Theme::ink() : Theme::withOpacity(Theme::ink(), 0.62); }
QColor NavPill::underlineColour() const { return active_ ? Theme::accent() : QColor(Qt::transparent); }

QSize NavPill::sizeHint() const
{
    const TextStyle style = textStyle();
    // The padding of 14 and 12 must match the insets in paintEvent. A title 70.3 wide gives 98.3,
    // rounded up to 99.
    return {int(std::ceil(style.width(text()) + 2 * 14)), int(std::ceil(style.lineHeight() + 2 * 12))};
}

void NavPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    textStyle().draw(painter, QRectF(rect()).adjusted(14, 12, -14, -12), Qt::AlignCenter, text(), textColour());
    painter.fillRect(QRectF(0, height() - underlineHeight, width(), underlineHeight), underlineColour());
}

// --- SearchBox

SearchBox::SearchBox(QWidget* parent) : QWidget(parent), field_(new QLineEdit(this))
{
    setFixedSize(300, 42);
    field_->setFrame(false);
    field_->setClearButtonEnabled(false);
    field_->setPlaceholderText(QStringLiteral("Search your tracks"));
    field_->setFont(Fonts::archivo(16.25));
    QPalette palette = field_->palette();
    // With no base colour of its own the field lets the header's band show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Theme::ink());
    palette.setColor(QPalette::PlaceholderText, Theme::withOpacity(Theme::ink(), 0.4));
    field_->setPalette(palette);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    auto* row = new QHBoxLayout(this);
    // 14 pt padding; the glass is painted in the first 16 pt, then 10 pt to the field.
    row->setContentsMargins(14 + 16 + 10, 0, 14, 0);
    row->addWidget(field_);
}

void SearchBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The magnifying glass at the default text size: a 9-pt lens and a short handle.
    const QColor glass = Theme::withOpacity(Theme::ink(), 0.6);
    painter.setPen(QPen(glass, 1.6, Qt::SolidLine, Qt::RoundCap));
    // In the 42-high box the centre is (20.5, 19.5). The handle starts about 5.4 from it, just
    // outside the 5.2 radius, and ends at x 28.5, clear of the field that begins at 40.
    const QPointF lensCentre(14 + 6.5, height() / 2.0 - 1.5);
    painter.drawEllipse(lensCentre, 5.2, 5.2);
    painter.drawLine(lensCentre + QPointF(3.8, 3.8), lensCentre + QPointF(8, 8));
    strokeRoundedRect(painter, rect(), 6, Theme::withOpacity(Theme::ink(), 0.22));
}

// --- AppHeader

AppHeader::AppHeader(QWidget* parent) : QWidget(parent), logo_(new Logo(this)), searchBox_(new SearchBox(this))
{
    setFixedHeight(fixedHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 0, 30, 0);
    row->setSpacing(22);
    row->addWidget(logo_, 0, Qt::AlignVCenter);

    auto* pillRow = new QHBoxLayout;
    pillRow->setSpacing(4);
    // The header owns the pills as their Qt parent; pills_ only points at them. The lambda copies
    // the screen, since the loop variable is gone by the time of a click.
    for (Screen screen : Navigation::allScreens) {
        auto* pill = new NavPill(Navigation::rawValue(screen), this);
        connect(pill, &QAbstractButton::clicked, this, [this, screen] { emit selected(screen); });
        pillRow->addWidget(pill, 0, Qt::AlignVCenter);
        pills_.push_back(pill);
    }
    row->addLayout(pillRow);
    // The logo, pills and search box have fixed widths, so this spacer takes the spare room and
    // holds the search box at the right.
    row->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(searchBox_, 0, Qt::AlignVCenter);

    connect(logo_, &Logo::clicked, this, [this] { emit selected(Screen::library); });
    // textEdited reports only the user's edits, not setText, so showSearch cannot send the model's
    // own text back to it.
    connect(searchBox_->field(), &QLineEdit::textEdited, this, &AppHeader::searchEdited);
    setSection(Screen::library);
}

void AppHeader::setSection(Screen section)
{
    section_ = section;
    for (size_t i = 0; i < pills_.size(); ++i)
        pills_[i]->setActive(Navigation::allScreens[i] == section);
}

void AppHeader::showSearch(const QString& text)
{
    // A typed letter comes back here through the model with the text the field already has;
    // setText would then throw the caret to the end in the middle of a word.
    if (searchField()->text() != text)
        searchField()->setText(text);
}

void AppHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::withOpacity(Theme::panel(), 0.6));
}
