/*
 * Shows the studio page: header, status line and the panel of takes in one scrolling column.
 * reload() reads the folder afresh whenever the page is shown, when the recorder's last take
 * changes while it is visible, and after a move to the trash. The actions of the rows and the
 * header go through say(), which sets or clears a note; showStatus() prefers that note to the
 * recorder's own status.
 */
#include "Screens/StudioView.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"
#include "Recorder/DemoRecorder.h"
#include "Screens/Common/OverStage.h"
#include "Screens/Common/StackColumn.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/Common/Workspace.h"
#include "Screens/Studio/TakesPanel.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

TextStyle titleStyle() { return {Fonts::antonFamily, 60}; }
TextStyle descriptionStyle() { return {Fonts::archivoFamily, 16.25}; }

// "STUDIO" over its description, with OPEN TAKES FOLDER at the trailing edge on the
// description's baseline.
class StudioHeader : public QWidget {
public:
    StudioHeader(std::function<void()> openFolder, QWidget* parent) : QWidget(parent)
    {
        button_ = new OutlineButton(QStringLiteral("OPEN TAKES FOLDER"), std::move(openFolder), this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // The button may reach below the description, so the lower of the two bottoms decides the
        // height.
        return {800, int(std::ceil(std::max(textHeight(), buttonTop() + button_->sizeHint().height())))};
    }
    // Width 0 lets the column make the header narrower than its hint, while the height stays
    // fixed.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    OutlineButton* button() const { return button_; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const QSize size = button_->sizeHint();
        button_->setGeometry(width() - size.width(), int(std::round(buttonTop())), size.width(), size.height());
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Keeps 8 px between the texts and the button; the description is cut to fit.
        const qreal textWidth = width() - button_->sizeHint().width() - 8;
        titleStyle().draw(painter, QRectF(0, 0, textWidth, titleStyle().lineHeight()), Qt::AlignLeft | Qt::AlignTop,
                          StudioView::title, Theme::ink());
        descriptionStyle().drawElided(painter,
                                      QRectF(0, descriptionTop(), textWidth, descriptionStyle().lineHeight()),
                                      Qt::AlignLeft | Qt::AlignTop, StudioView::description,
                                      Theme::withOpacity(Theme::ink(), 0.62));
    }

private:
    // Baselines: the button's text stands on the description's baseline.
    qreal buttonTop() const
    {
        // Finds the top that puts both texts on one baseline. With the description's baseline at y
        // = 100 and a button 40 high, its text 20 high with ascent 15, the button's own baseline
        // is (40 - 20) / 2 + 15 = 25, so its top is 75.
        const qreal baseline = descriptionTop() + descriptionStyle().ascent();
        const qreal buttonBaseline = (button_->sizeHint().height() - OutlineButton::textStyle().lineHeight()) / 2
                                     + OutlineButton::textStyle().ascent();
        return baseline - buttonBaseline;
    }
    static qreal descriptionTop() { return titleStyle().lineHeight() + 6; }
    static qreal textHeight() { return descriptionTop() + descriptionStyle().lineHeight(); }
    OutlineButton* button_;
};

}  // namespace

const QString StudioView::title = QStringLiteral("STUDIO");
const QString StudioView::description =
    QStringLiteral("Your demo takes. To record one, open a song in the Player, turn on DEMO CAM and hit REC.");
const QString StudioView::emptyText = QStringLiteral("No takes yet.");

StudioView::StudioView(AppModel& app, QWidget* parent) : QScrollArea(parent), app_(app)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);

    auto* column = new StackColumn(QMarginsF(32, 28, 32, 28), 20);
    auto* header = new StudioHeader([this] { openFolder(); }, column);
    status_ = new TextLabel({Fonts::archivoFamily, 15}, Theme::accent(), Qt::AlignLeft, TextLabel::Lines::wrap, column);
    panel_ = new TakesPanel(
        {[this](const StudioTake& t) { play(t); }, [this](const StudioTake& t) { reveal(t); },
         [this](const StudioTake& t) { moveToTrash(t); }},
        column);
    column->setItems({{header}, {status_}, {panel_}});
    setWidget(column);
    showStageThrough(*this);

    DemoRecorder& recorder = app_.recorder();
    // News from the recorder clears the note, which would otherwise go on hiding it.
    connect(&recorder, &DemoRecorder::statusChanged, this, [this] { say({}); });
    // A hidden page skips the reading, as showEvent() reloads anyway.
    connect(&recorder, &DemoRecorder::lastTakeChanged, this, [this] {
        if (isVisible())
            reload();
    });
    // Only the status is filled in here; the takes wait for the first showEvent().
    showStatus();
}

void StudioView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    reload();
}

void StudioView::say(const QString& note)
{
    note_ = note;
    showStatus();
}

void StudioView::showStatus()
{
    const QString& status = note_.isEmpty() ? app_.recorder().status() : note_;
    status_->setText(status);
    // An empty status hides its label. The column is laid out again afterwards because the label's
    // height or visibility may have changed.
    status_->setVisible(!status.isEmpty());
    if (auto* column = qobject_cast<StackColumn*>(widget()))
        column->relayout();
}

void StudioView::reload()
{
    takes_ = listTakes(LibraryPaths::takesDir());
    panel_->setTakes(takes_);
    // "Saved …" of a take that has left the folder (trashed here or by anyone) names nothing.
    DemoRecorder& recorder = app_.recorder();
    // With an error code, exists() returns false instead of throwing, so a file that can't be
    // checked counts as gone.
    std::error_code ignored;
    if (const std::optional<QUrl> last = recorder.lastTake();
        last && !std::filesystem::exists(LibraryPaths::fromQString(last->toLocalFile()), ignored))
        recorder.dismissSavedMessage();
}

void StudioView::play(const StudioTake& take)
{
    // Success passes an empty note, which clears the message of an earlier failure and lets the
    // recorder's status show again.
    say(Workspace::shared().open(take.url) ? QString() : Workspace::notOpenedText(take.url));
}

void StudioView::reveal(const StudioTake& take)
{
    say(Workspace::shared().reveal(take.url) ? QString() : Workspace::notShownText(take.url));
}

void StudioView::moveToTrash(const StudioTake& take)
{
    // The result is kept until after the reload. The reload runs even on failure, so the list
    // matches the folder either way. `take` belongs to a row that the reload replaces, and can
    // still be read below only because the panel deletes its rows later.
    const bool trashed = Workspace::shared().moveToTrash(take.url);
    reload();  // may dismiss the recorder's "Saved …", which would take a note said before it
    say(trashed ? QString() : Workspace::notTrashedText(take.url));
}

void StudioView::openFolder()
{
    say(openTakesFolder() ? QString() : Workspace::takesFolderNotOpenedText());
}
