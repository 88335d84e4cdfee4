/*
 * Builds a row of mark buttons and an undo button that only send requests to the screen. The
 * screen's change signals then bring the result back through refresh, so a click never alters a
 * button's look directly.
 */
#include "Screens/Player/FixPalette.h"

#include "Screens/Player/PlayerLooks.h"
#include "Screens/PlayerView.h"

#include <QHBoxLayout>

const QString FixPalette::undoLabel = QStringLiteral("UNDO ALL FIXES");

FixPalette::FixPalette(PlayerView& view, QWidget* parent) : QWidget(parent), view_(view)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 12, 30, 12);
    row->setSpacing(8);
    for (size_t i = 0; i < TabGrid::allMarks.size(); ++i) {
        // Copied into the click handler, which outlives this loop pass. Button i belongs to
        // allMarks[i], and refresh relies on that same order.
        const TabGrid::Mark mark = TabGrid::allMarks[i];
        marks_[i] = new PlainButton(TabGrid::markLabel(mark), PlayerLooks::mark(false),
                                    [this, mark] { view_.setEditMark(mark); }, this);
        marks_[i]->setStretches(true);
        row->addWidget(marks_[i], 1);
    }
    undo_ = new PlainButton(undoLabel, PlayerLooks::undoFixes(), [this] { view_.askUndoAllFixes(); }, this);
    row->addWidget(undo_);
    connect(&view_, &PlayerView::editMarkChanged, this, &FixPalette::refresh);
    connect(&view_, &PlayerView::editsChanged, this, &FixPalette::refresh);
    // The buttons start with the unchosen look, so the current mark and fixes must be read once
    // here.
    refresh();
}

void FixPalette::refresh()
{
    for (size_t i = 0; i < marks_.size(); ++i) {
        marks_[i]->setLook(PlayerLooks::mark(TabGrid::allMarks[i] == view_.editMark()));
    }
    undo_->setEnabled(!view_.edits().empty());
}
