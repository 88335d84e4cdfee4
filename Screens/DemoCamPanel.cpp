/*
 * Draws the demo-cam panel and keeps it in step with the recorder and the stored video choice.
 * Recorder signals and a change of the "demoVideo" setting all lead to rebuild(), which makes or
 * deletes the preview child, closes the popover when a take starts, and then requests layout and
 * repaint. Painting reads the recorder's state afresh, so there is no second copy to keep in sync.
 * heightForWidth(), pictureRect(), place() and paintEvent() share one geometry built from padding,
 * spacing and the 16:9 rule, and have to change together.
 */
#include "Screens/DemoCamPanel.h"

#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/TextStyle.h"
#include "Design/Theme.h"
#include "Model/AppModel.h"
#include "Model/Settings.h"
#include "Recorder/DemoRecorder.h"
#include "Recorder/FrameImage.h"
#include "Screens/DemoCam/DemoSettings.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <QVideoSink>

#include <cmath>

namespace {

// Both the filter on Settings::changed and the read in rebuild() use this key; with two different
// texts the panel would miss the switch between camera and audio-only.
const QString videoKey = QStringLiteral("demoVideo");

TextStyle titleStyle() { return {Fonts::antonFamily, 18.75, QFont::Normal, 1}; }
TextStyle recStyle() { return {Fonts::monoFamily, 12.5, QFont::Bold}; }
TextStyle statusStyle() { return {Fonts::archivoFamily, 12.5}; }
TextStyle placeholderStyle() { return {Fonts::monoFamily, 12.5, QFont::Bold}; }
// Also the header's height (headerHeight) and the room the REC badge leaves at the right, so a new
// value moves the picture and the badge too.
constexpr qreal buttonSide = 32;
constexpr qreal recDot = 10;

// The settings button: the sliders icon in a 32-pt square, no bezel; dimmed while disabled.
class SlidersButton : public QAbstractButton {
public:
    explicit SlidersButton(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(int(buttonSide), int(buttonSide));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QStringLiteral("Demo cam settings"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = isEnabled() ? Theme::ink() : Shapes::disabled(Theme::ink());
        const qreal icon = Shapes::iconSize(16);
        const QRectF box(QPointF(width() / 2.0 - icon / 2, height() / 2.0 - icon / 2), QSizeF(icon, icon));
        painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(colour);
        painter.drawPath(Shapes::slidersIcon(box));
    }
};

}  // namespace

// ---- CameraPreview

CameraPreview::CameraPreview(DemoRecorder& recorder, QWidget* parent) : QWidget(parent)
{
    // The sink comes from the recorder; each frame it reports replaces image_ and schedules a
    // repaint, so several frames arriving before one paint cost a conversion each but only the
    // last is drawn.
    sink_ = recorder.makePreview(this);
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        image_ = FrameImage::fromFrame(frame);
        update();
    });
}

void CameraPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Until a picture has arrived the black fill is all there is. The return also keeps the scale
    // below from dividing by a null image's zero width and height.
    if (image_.isNull())
        return;
    const QImage& image = image_;
    // Aspect fill: scale until both sides cover the area, centre, crop the rest.
    const QSizeF area = size();
    // The larger ratio wins, so the other side overflows. A 640 x 480 image in a 348 x 194 area:
    // max(0.544, 0.404) gives 348 x 261, placed at y = -33.5, and the widget's edge crops 33.5
    // above and below.
    const qreal scale = std::max(area.width() / image.width(), area.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF target((area.width() - drawn.width()) / 2, (area.height() - drawn.height()) / 2, drawn.width(),
                        drawn.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

// ---- DemoCamPanel

const QString DemoCamPanel::title = QStringLiteral("DEMO CAM");
const QString DemoCamPanel::audioOnlyText = QStringLiteral("AUDIO-ONLY TAKE");

DemoCamPanel::DemoCamPanel(AppModel& app, std::function<void()> onSettingsChanged, QWidget* parent)
    : QWidget(parent), app_(app), recorder_(app.recorder()), onSettingsChanged_(std::move(onSettingsChanged))
{
    // Fixed vertically, so a layout neither stretches nor squeezes the panel away from the height
    // that heightForWidth() computes.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 10);
    setGraphicsEffect(shadow);

    settingsButton_ = new SlidersButton(this);
    connect(settingsButton_, &QAbstractButton::clicked, this, [this] { setShowSettings(!showSettings()); });
    connect(&recorder_, &DemoRecorder::recordingChanged, this, &DemoCamPanel::rebuild);
    connect(&recorder_, &DemoRecorder::statusChanged, this, &DemoCamPanel::rebuild);
    // The settings object is shared and reports every key, hence the filter. Passing this as
    // context ends the connection when the panel is destroyed.
    connect(&Settings::shared(), &Settings::changed, this, [this](const QString& key) {
        if (key == videoKey)
            rebuild();
    });
    // Brings the button, preview and geometry to the current state, since the signals only tell of
    // later changes. It needs settingsButton_ to exist already.
    rebuild();
}

// The form is looked up inside the popover by type rather than stored, so there is no pointer that
// could outlive the frame; null while no popover exists.
DemoSettings* DemoCamPanel::settingsForm() const
{
    return popover_ ? popover_->findChild<DemoSettings*>() : nullptr;
}

bool DemoCamPanel::showsRecBadge() const { return recorder_.recording(); }

// Opens or closes the popover; whether it is open is read from popover_ itself. The frame deletes
// itself on closing, also when a click outside closes it as a Qt::Popup, and the QPointer then
// turns null. That deletion is deferred to the event loop, so showSettings() can still be true
// right after close().
void DemoCamPanel::setShowSettings(bool show)
{
    if (show == showSettings())
        return;
    if (!show) {
        popover_->close();
        return;
    }
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The form is built anew for each opening, which is why the panel keeps app_ and the host's
    // callback as members.
    layout->addWidget(new DemoSettings(app_, onSettingsChanged_, frame));
    // The frame needs its final size before the move below, because its left edge is computed from
    // its width.
    frame->adjustSize();
    // Hangs below the button, its right edge on the button's.
    const QPoint anchor = settingsButton_->mapToGlobal(QPoint(settingsButton_->width(), settingsButton_->height()));
    frame->move(anchor.x() - frame->width(), anchor.y() + 4);
    popover_ = frame;
    frame->show();
}

void DemoCamPanel::rebuild()
{
    const bool recording = recorder_.recording();
    settingsButton_->setEnabled(!recording);
    // Disabling the button stops new openings only; a popover already open when the take starts
    // has to be closed here.
    if (recording && showSettings())
        setShowSettings(false);
    const bool video = Settings::shared().boolValue(videoKey);
    // A preview exists exactly while video is on. paintEvent() takes a null preview_ as the sign
    // to draw the audio-only placeholder, so the pointer must be cleared along with the delete.
    if (video && !preview_) {
        preview_ = new CameraPreview(recorder_, this);
        preview_->show();
    } else if (!video && preview_) {
        delete preview_;
        preview_ = nullptr;
    }
    // A status that gains or loses a line changes the wanted height, so the layout is told.
    // place() is called directly because a new preview needs its geometry even when the panel's
    // size stays the same and no resize event comes.
    updateGeometry();
    place();
    update();
}

qreal DemoCamPanel::headerHeight() const { return buttonSide; }

qreal DemoCamPanel::statusHeight(qreal width) const
{
    // Capped like statusLines(), so the height reserved matches the lines that are painted.
    const QStringList lines = statusStyle().wrapped(recorder_.status(), width);
    return recorder_.status().isEmpty() ? 0 : std::min<qsizetype>(lines.size(), statusMaxLines) * statusStyle().lineHeight();
}

QStringList DemoCamPanel::statusLines() const
{
    const qreal width = this->width() - 2 * padding;
    if (recorder_.status().isEmpty())
        return {};
    QStringList lines = statusStyle().wrapped(recorder_.status(), width);
    if (lines.size() > statusMaxLines) {
        // With five wrapped lines, the first two stay and lines three to five are joined and
        // elided into the third. The added " …" marks the cut, and the check below appends the
        // character if the elided text does not end with it.
        const QString rest = QStringList(lines.mid(statusMaxLines - 1)).join(u' ');
        lines = lines.mid(0, statusMaxLines - 1);
        lines.append(statusStyle().elided(rest + QStringLiteral(" \u2026"), width));
        if (!lines.back().endsWith(u'\u2026'))
            lines.back() += u'\u2026';
    }
    return lines;
}

int DemoCamPanel::heightForWidth(int width) const
{
    // At width 380 the inner width is 352 and the picture 198 high: 28 + 32 + 8 + 198 = 266
    // without a status. A status adds one spacing and its lines; rounding up keeps a fraction of a
    // point from being cut off.
    const qreal inner = width - 2 * padding;
    qreal height = 2 * padding + headerHeight() + spacing + inner * 9 / 16;
    if (!recorder_.status().isEmpty())
        height += spacing + statusHeight(inner);
    return int(std::ceil(height));
}

QRectF DemoCamPanel::pictureRect() const
{
    const qreal inner = width() - 2 * padding;
    return QRectF(padding, padding + headerHeight() + spacing, inner, inner * 9 / 16);
}

void DemoCamPanel::resizeEvent(QResizeEvent*) { place(); }

void DemoCamPanel::place()
{
    settingsButton_->move(int(width() - padding - buttonSide), int(padding));
    if (preview_) {
        // Inside the border, so the border stays on top of the picture.
        const QRectF picture = pictureRect().adjusted(2, 2, -2, -2);
        // Child widgets paint over their parent, so without the 2-point inset the picture would
        // cover the border, which is 2 wide while recording.
        preview_->setGeometry(picture.toAlignedRect());
        // A child is not clipped to the parent's rounded corners, so it gets its own mask, in its
        // own coordinates and hence starting at 0, 0.
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, picture.width(), picture.height()), 3, 3);
        preview_->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    }
}

void DemoCamPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so the 1-wide outline lies fully inside the widget instead of being
    // halved at its edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::withOpacity(Theme::ink(), 0.15), 1));
    painter.setBrush(Theme::withOpacity(Theme::panel(), 0.95));
    painter.drawRoundedRect(frame, 6, 6);

    const qreal inner = width() - 2 * padding;
    const QRectF header(padding, padding, inner, headerHeight());
    titleStyle().draw(painter, header, Qt::AlignLeft | Qt::AlignVCenter, title, Theme::ink());
    const bool recording = recorder_.recording();
    if (recording) {
        // The REC badge: a glowing dot and "REC", just before the settings button.
        const qreal textWidth = recStyle().width(QStringLiteral("REC"));
        const qreal right = header.right() - buttonSide - 8;
        const QRectF text(right - textWidth, header.top(), textWidth, header.height());
        const QPointF dot(text.left() - 6 - recDot / 2, header.center().y());
        // Six discs with radii from 11 down to 6 at 8 % opacity each: they overlap, so the glow is
        // faint outside and grows denser towards the solid dot of radius 5.
        for (int ring = 6; ring > 0; --ring) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::withOpacity(Theme::tertiary(), 0.08));
            painter.drawEllipse(dot, recDot / 2 + ring, recDot / 2 + ring);
        }
        painter.setBrush(Theme::tertiary());
        painter.drawEllipse(dot, recDot / 2, recDot / 2);
        recStyle().draw(painter, text, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("REC"), Theme::tertiary());
    }

    const QRectF picture = pictureRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(picture, 4, 4);
    if (!preview_) {
        const qreal icon = 28;  // the waveform is as wide as high: drawn at the font's full size
        // Icon, a gap of 6 and one text line are centred as one block in the picture area.
        const qreal block = icon + 6 + placeholderStyle().lineHeight();
        const qreal top = picture.center().y() - block / 2;
        const QColor dim = Theme::withOpacity(Theme::ink(), 0.62);
        painter.setBrush(dim);
        painter.drawPath(Shapes::waveformIcon(QRectF(picture.left(), top, picture.width(), icon)));
        placeholderStyle().draw(painter, QRectF(picture.left(), top + icon + 6, picture.width(), block),
                                Qt::AlignHCenter | Qt::AlignTop, audioOnlyText, dim);
    }
    // The outline is inset by half its own width, so the thicker recording border grows inwards
    // and the picture area keeps its size.
    const qreal border = recording ? 2 : 1;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(recording ? Theme::tertiary() : Theme::withOpacity(Theme::ink(), 0.2), border));
    painter.drawRoundedRect(picture.adjusted(border / 2, border / 2, -border / 2, -border / 2), 4, 4);

    const QStringList lines = statusLines();
    // Starts one spacing below the picture, the same gap that heightForWidth() reserves.
    qreal y = picture.bottom() + spacing;
    for (const QString& line : lines) {
        statusStyle().draw(painter, QRectF(padding, y, inner, statusStyle().lineHeight()), Qt::AlignLeft | Qt::AlignTop,
                           line, Theme::withOpacity(Theme::ink(), 0.75));
        y += statusStyle().lineHeight();
    }
}
