#include "Screens/Player/FixPalette.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"
#include "Screens/Player/PlayerButtons.h"
#include "Screens/PlayerView.h"

#include <QHBoxLayout>

namespace {

TextStyle labelStyle() { return {Fonts::archivoFamily, 12.5, QFont::Bold, 1}; }

}  // namespace

const QString FixPalette::undoLabel = QStringLiteral("UNDO ALL FIXES");

FixPalette::FixPalette(PlayerView& view, QWidget* parent) : QWidget(parent), view_(view)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 12, 30, 12);
    row->setSpacing(8);
    for (size_t i = 0; i < TabGrid::allMarks.size(); ++i) {
        const TabGrid::Mark mark = TabGrid::allMarks[i];
        marks_[i] = new BoxButton(labelStyle(), 4, 50, [this, mark] { view_.setEditMark(mark); }, this);
        marks_[i]->setLabel(TabGrid::markLabel(mark));
        marks_[i]->setStretches(true);
        row->addWidget(marks_[i], 1);
    }
    undo_ = new BoxButton(labelStyle(), 12, 50, [this] { view_.askUndoAllFixes(); }, this);
    undo_->setLabel(undoLabel);
    undo_->setLook({Theme::tertiary(), 1, Qt::transparent, Theme::ink()});
    row->addWidget(undo_);
    connect(&view_, &PlayerView::editMarkChanged, this, &FixPalette::refresh);
    connect(&view_, &PlayerView::editsChanged, this, &FixPalette::refresh);
    refresh();
}

void FixPalette::refresh()
{
    for (size_t i = 0; i < marks_.size(); ++i) {
        const bool chosen = TabGrid::allMarks[i] == view_.editMark();
        marks_[i]->setLook({Qt::transparent, 0, chosen ? Theme::accent() : Theme::panelSolid(),
                            chosen ? Theme::accentInk() : Theme::ink()});
    }
    undo_->setEnabled(!view_.edits().empty());
}
