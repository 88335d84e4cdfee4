#pragma once
// The studio: the demo takes saved in the takes folder, newest first, each with PLAY, SHOW IN
// FOLDER and MOVE TO TRASH, under a header with OPEN TAKES FOLDER and the recorder's status.
//
// It lists the folder itself (listTakes) each time it is shown, whenever the recorder's lastTake
// changes while it shows, and after every move to the trash; the folder is not watched. File
// actions go through Workspace; one that did nothing says so in the status line until the next
// action or the recorder's next status.
//
// Made by makeScreen (App/Screens.cpp) for the studio route; main thread only.
#include "Screens/Studio/StudioTakes.h"

#include <QScrollArea>

#include <vector>

class AppModel;
class TextLabel;
class TakesPanel;

class StudioView : public QScrollArea {
    Q_OBJECT
public:
    explicit StudioView(AppModel& app, QWidget* parent = nullptr);

    static const QString title;
    static const QString description;
    static const QString emptyText;

    const std::vector<StudioTake>& takes() const { return takes_; }
    void reload();
    void play(const StudioTake& take);
    void reveal(const StudioTake& take);
    void moveToTrash(const StudioTake& take);
    void openFolder();

    // Parts, for tests.
    TextLabel* statusLine() const { return status_; }
    TakesPanel* panel() const { return panel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void say(const QString& note);
    void showStatus();

    AppModel& app_;
    TextLabel* status_;
    QString note_;  // what the last file action could not do; shown instead of the recorder's status
    TakesPanel* panel_;
    std::vector<StudioTake> takes_;
};
