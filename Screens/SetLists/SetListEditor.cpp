/*
 * Shows the set list being edited and turns each edit into a model call. sync() takes the model's
 * edit set, records its id in shownId_, updates the song rows and the add list, hands the panel
 * its items in order and ends in place(), which sizes the panel and tells the layout above when
 * the height has changed. The callbacks made in the constructor read shownId_ at the moment of the
 * click or keystroke, so the same widgets serve whichever set is shown. With no set, shownId_ is
 * empty, the editing callbacks do nothing and the dashed box stands where the panel was.
 */
#include "Screens/SetLists/SetListEditor.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Metrics.h"
#include "Design/PlainButton.h"
#include "Design/Theme.h"
#include "Model/AppModel.h"
#include "Screens/Common/StackColumn.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/SetLists/AddRowList.h"
#include "Screens/SetLists/SetListLooks.h"
#include "Screens/SetLists/SetListRows.h"
#include "Screens/SetListsView.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal panelPadding = 22;
constexpr qreal panelSpacing = 14;
constexpr qreal panelRadius = 6;

// The panel: a stack of the editor's rows on the solid panel colour in a faint outline.
class EditorPanel : public StackColumn {
public:
    explicit EditorPanel(QWidget* parent)
        : StackColumn(QMarginsF(panelPadding, panelPadding, panelPadding, panelPadding), panelSpacing,
                      QWIDGETSIZE_MAX, parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintRoundedPanel(painter, rect(), panelRadius, Theme::panelSolid(), Theme::withOpacity(Theme::ink(), 0.12),
                          1.5);
    }
};

// The header row: the name field at the leading edge (320 wide when there is room), the two buttons
// at the trailing edge, all centred on one line.
class EditorHeader : public QWidget {
public:
    EditorHeader(QLineEdit* name, PlainButton* play, PlainButton* remove, QWidget* parent)
        : QWidget(parent), name_(name), play_(play), remove_(remove)
    {
        // The parts are made before the header and given no parent; adopting them here puts them
        // in the header's coordinates and makes it their owner.
        for (QWidget* child : {static_cast<QWidget*>(name), static_cast<QWidget*>(play), static_cast<QWidget*>(remove)})
            child->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        return {600, std::max({name_->sizeHint().height(), play_->sizeHint().height(), remove_->sizeHint().height()})};
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The buttons take their full size first, from the trailing edge inwards, and the name
        // gets what is left. Say the spacing is 8 and the buttons are 80 and 110 wide: in a header
        // of 600, remove_ starts at 520, play_ at 402, and the 386 left over is cut to 320. In one
        // of 300, play_ starts at 102 and the name gets 86. The lower bound of 0 keeps a very
        // narrow header from producing a negative width.
        const int spacing = int(Metrics::defaultSpacing);
        const QSize removeSize = remove_->sizeHint();
        const QSize playSize = play_->sizeHint();
        auto centred = [this](int h) { return (height() - h) / 2; };
        int x = width() - removeSize.width();
        remove_->setGeometry(x, centred(removeSize.height()), removeSize.width(), removeSize.height());
        x -= spacing + playSize.width();
        play_->setGeometry(x, centred(playSize.height()), playSize.width(), playSize.height());
        // The flexible space keeps the default spacing on both of its sides.
        const int nameWidth = std::clamp(x - 2 * spacing, 0, int(SetListEditor::nameMaxWidth));
        const int nameHeight = name_->sizeHint().height();
        name_->setGeometry(0, centred(nameHeight), nameWidth, nameHeight);
    }

private:
    QLineEdit* name_;
    PlainButton* play_;
    PlainButton* remove_;
};

QLineEdit* makeNameField()
{
    auto* field = new QLineEdit;
    field->setFrame(false);
    field->setPlaceholderText(QStringLiteral("Set name"));
    field->setFont(Fonts::archivo(23.75, QFont::Bold));
    field->setAutoFillBackground(false);
    field->setTextMargins(0, 0, 0, 0);
    QPalette palette = field->palette();
    // The panel's colour shows through the field; with the frame off as well, the name reads as
    // text written on the panel.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Theme::ink());
    palette.setColor(QPalette::PlaceholderText, Theme::withOpacity(Theme::ink(), 0.4));
    field->setPalette(palette);
    return field;
}

}  // namespace

const QString SetListEditor::noSetCaption = QStringLiteral("SELECT A SET LIST OR CREATE ONE");
const QString SetListEditor::noSongsCaption = QStringLiteral("NO SONGS YET — ADD SOME BELOW");
const QString SetListEditor::allAddedText = QStringLiteral("ALL READY TRACKS ARE IN THIS SET");

SetListEditor::SetListEditor(AppModel& app, std::function<QRect(const QWidget*)> visibleArea, QWidget* parent)
    : QWidget(parent), app_(app), placeholder_(new DashedBox(noSetCaption, this)), panel_(new EditorPanel(this))
{
    // Vertically the editor keeps to its hint, and the flag makes a layout ask heightForWidth()
    // instead: titles in the add rows wrap, so a narrower column is a taller one.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    name_ = makeNameField();
    // Every keystroke, paste, deletion or drop renames and saves; a set shown is never empty here.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (shownId_)
            app_.renameSetlist(*shownId_, text);
    });
    play_ = new PlainButton(QStringLiteral("▶ PLAY SET"), SetListLooks::playSet(), [this] {
        // The set is looked up at the click, so what is played is the model's present version and
        // not a copy from the last sync.
        if (auto set = app_.setlist(shownId_))
            app_.playSetlist(*set);
    });
    delete_ = new PlainButton(QStringLiteral("DELETE"), SetListLooks::deleteSet(), [this] {
        if (shownId_)
            app_.deleteSetlist(*shownId_);
    });
    header_ = new EditorHeader(name_, play_, delete_, panel_);
    noSongs_ = new DashedBox(noSongsCaption, panel_);
    heading_ = new TextLabel({Fonts::monoFamily, 12.5, QFont::Bold, 1}, Theme::withOpacity(Theme::ink(), 0.62),
                             Qt::AlignLeft, TextLabel::Lines::one, panel_);
    heading_->setText(QStringLiteral("ADD SONGS"));
    allAdded_ = new TextLabel({Fonts::monoFamily, 12.5}, Theme::withOpacity(Theme::ink(), 0.62), Qt::AlignLeft,
                              TextLabel::Lines::wrap, panel_);
    allAdded_->setText(allAddedText);
    addList_ = new AddRowList({[this](const QUuid& trackId) {
                                   if (shownId_)
                                       app_.addSong(trackId, *shownId_);
                               },
                               std::move(visibleArea)},
                              panelSpacing, panel_);
    // Last, because sync() touches every part made above.
    sync();
}

// isHidden() reports whether the panel itself has been hidden, so the answer is right even before
// the window is shown, when isVisible() would be false either way.
bool SetListEditor::showsPanel() const { return !panel_->isHidden(); }

AddRow* SetListEditor::addRow(const QUuid& trackId) const { return addList_->row(trackId); }

void SetListEditor::revealVisible()
{
    if (showsPanel())
        addList_->revealVisible();
}

void SetListEditor::sync()
{
    const std::optional<SetList> set = app_.editSet();
    placeholder_->setVisible(!set);
    panel_->setVisible(bool(set));
    if (!set) {
        shownId_.reset();
        place();
        return;
    }
    // Another set shows its own name; the same set's name is set only when the model's differs,
    // so the caret stays where the user is typing.
    if (shownId_ != set->id || name_->text() != set->name)
        name_->setText(set->name);
    // Writing the name above does not come back as a rename: setText() emits textChanged, while
    // the rename is connected to textEdited, which only the user's editing sends.
    shownId_ = set->id;
    play_->setEnabled(!set->songs.empty());

    syncSongs(*set);
    // The list needs its new tracks before the items are chosen, since tracks().empty() decides
    // below between the list and the line that takes its place.
    addList_->setTracks(SetListsView::candidates(app_.realTracks(), *set));
    std::vector<StackColumn::Item> items{{header_}};
    // A part left out of the items is still a child of the panel, so it is hidden explicitly; the
    // same goes for allAdded_ and addList_ below.
    noSongs_->setVisible(songRows_.empty());
    if (songRows_.empty())
        items.push_back({noSongs_});
    for (SongRow* row : songRows_)
        items.push_back({row});
    items.push_back({heading_});
    const bool noCandidates = addList_->tracks().empty();
    allAdded_->setVisible(noCandidates);
    addList_->setVisible(!noCandidates);
    items.push_back({noCandidates ? static_cast<QWidget*>(allAdded_) : addList_});
    panel_->setItems(std::move(items));
    place();
}

void SetListEditor::syncSongs(const SetList& set)
{
    const size_t count = set.songs.size();
    // Rows belong to positions, not to songs: with A, B, C shown and B removed, the third row goes
    // and the second takes C. The rows go through deleteLater() because the click that led here
    // may come from a button in the very row being dropped, whose handler has yet to return;
    // hide() takes the row out of sight meanwhile.
    while (songRows_.size() > count) {
        songRows_.back()->hide();
        songRows_.back()->deleteLater();
        songRows_.pop_back();
    }
    SongRow::Actions actions{[this](int index, int step) {
                                 if (shownId_)
                                     app_.moveSong(index, step, *shownId_);
                             },
                             [this](int index) {
                                 if (shownId_)
                                     app_.removeSong(index, *shownId_);
                             }};
    while (songRows_.size() < count)
        songRows_.push_back(new SongRow(actions, panel_));
    // All rows are given their entry again, as a move or removal shifts other songs too;
    // setEntry() returns early for a row whose entry is the same.
    for (size_t i = 0; i < count; ++i)
        songRows_[i]->setEntry(int(i), app_.track(set.songs[i]));
}

int SetListEditor::heightForWidth(int width) const
{
    return panel_->isHidden() ? DashedBox::boxHeight : panel_->heightForWidth(width);
}

void SetListEditor::place()
{
    placeholder_->setGeometry(0, 0, width(), DashedBox::boxHeight);
    panel_->setGeometry(0, 0, width(), panel_->heightForWidth(width()));
    const int height = heightForWidth(width());
    // updateGeometry() makes the layout above ask for the height again, which can resize the
    // editor and lead back here. Reporting only a changed height ends that round. lastHeight_
    // starts at -1, so the first call reports.
    if (height != lastHeight_) {
        lastHeight_ = height;
        updateGeometry();
    }
}

bool SetListEditor::event(QEvent* event)
{
    // The editor has no QLayout, so when a child calls updateGeometry() the request arrives here
    // as an event, and the panel gets its new height from place().
    if (event->type() == QEvent::LayoutRequest) {
        place();
        return true;
    }
    return QWidget::event(event);
}

void SetListEditor::resizeEvent(QResizeEvent*) { place(); }
