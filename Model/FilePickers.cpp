/*
 * Fills a FilePickers with two functions, each of which opens a modal Qt dialog and blocks in
 * exec() until the user answers. Cancelling is an ordinary result: an empty list from the file
 * dialog, no value from the folder dialog.
 */
#include "Model/AppModel.h"

#include <QFileDialog>

FilePickers FilePickers::dialogs()
{
    FilePickers pickers;
    pickers.pickAudioFiles = [] {
        QFileDialog dialog(nullptr, QStringLiteral("Pick an MP3 (or other audio) you own"));
        // Several files may be picked at once, but only ones that exist.
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilters({QStringLiteral("Audio (*.mp3 *.wav *.aiff *.aif *.m4a *.aac *.flac *.ogg *.opus *.wma)"),
                               QStringLiteral("All files (*)")});
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add to library"));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedUrls() : QList<QUrl>{};
    };
    pickers.pickFolder = []() -> std::optional<QUrl> {
        QFileDialog dialog(nullptr, QStringLiteral("Pick a folder of songs you own — they'll import and start processing"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add folder"));
        // The emptiness test must come before front(), which needs a non-empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
            return std::nullopt;
        return dialog.selectedUrls().front();
    };
    return pickers;
}
