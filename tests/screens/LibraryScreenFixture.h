#pragma once
// The library screen on the shared fixture: made on the fixture's model, shown at the window's
// default content size, with helpers that reach its cells and menu the way a user does.
#include "ScreenTestSupport.h"

#include "Model/Settings.h"
#include "Screens/Library/CardGrid.h"
#include "Screens/Library/TrackCard.h"
#include "Screens/Library/TrackList.h"
#include "Screens/Library/TrackRow.h"
#include "Screens/LibraryView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

class LibraryScreenFixture : public ScreenFixture {
protected:
    void TearDown() override
    {
        view_.reset();
        ScreenFixture::TearDown();
    }

    // The screen, made on first use and shown at 1440 × 820 (the window below the header).
    LibraryView& view()
    {
        if (!view_) {
            view_ = std::make_unique<LibraryView>(model());
            showAt(*view_, {1440, 820});
        }
        return *view_;
    }

    void setLayout(const char* layout)
    {
        Settings::shared().setValue("libraryLayout", QString::fromUtf8(layout));
        settle();
    }

    // The list row or grid card that shows the track now (null when there is none).
    TrackCell* cell(const QUuid& id)
    {
        if (view().grid()) {
            view().grid()->revealVisible();
            return view().grid()->card(id);
        }
        return view().list()->row(id);
    }

    void leftClick(const QUuid& id)
    {
        TrackCell* target = cell(id);
        ASSERT_TRUE(target);
        click(target, target->rect().center());
    }

    // A secondary click on the track's cell: the screen's context menu for it, or null.
    QMenu* openMenu(const QUuid& id)
    {
        TrackCell* target = cell(id);
        if (!target)
            return nullptr;
        const QPoint at = target->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        settle();
        return view().openMenu();
    }

    static QStringList texts(const QMenu* menu)
    {
        QStringList result;
        for (const QAction* action : menu->actions())
            result << action->text();
        return result;
    }

    // Triggers the menu item of that text on the track's cell; false when it is not offered.
    bool choose(const QUuid& id, const QString& item)
    {
        QMenu* menu = openMenu(id);
        if (!menu)
            return false;
        for (QAction* action : menu->actions())
            if (action->text() == item) {
                action->trigger();
                menu->close();
                settle();
                return true;
            }
        menu->close();
        return false;
    }

private:
    std::unique_ptr<LibraryView> view_;
};
