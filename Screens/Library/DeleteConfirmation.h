#pragma once
// The library's one confirmation: "Delete “<title>”?", the message, then "Delete" and "Cancel" in
// that order on every desktop (QMessageBox would reorder the buttons by platform). Window-modal,
// parented to the library screen, so a route change that removes the screen removes it too.
// "Delete" accepts; "Cancel", Escape and closing the window reject.
//
// Made by LibraryView on the main thread and opened with open(), which does not block.
#include <QDialog>

class QPushButton;

class DeleteConfirmation : public QDialog {
    Q_OBJECT
public:
    DeleteConfirmation(const QString& trackTitle, QWidget* parent);

    static QString titleFor(const QString& trackTitle);  // "Delete “" + title + "”?"
    static const QString message;

    QPushButton* deleteButton() const { return delete_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QPushButton* delete_;
    QPushButton* cancel_;
};
