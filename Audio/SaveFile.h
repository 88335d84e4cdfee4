#pragma once
// The last step of every whole-file write that goes through QSaveFile (library files, stems,
// imported songs, self-test outputs). QSaveFile::commit() renames its temporary file into place
// even when flushing the bytes still in its buffer fails (Qt 6.4): on a full disk a 10 kB write
// lands as an 8 kB file and reports success. Flushing first, and committing only when that
// worked, keeps the old file in place instead; the temporary file goes with the QSaveFile.
// Any thread, like QSaveFile.
#include <QSaveFile>

inline bool commitWhole(QSaveFile& file)
{
    return file.flush() && file.commit();
}
