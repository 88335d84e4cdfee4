#include "Screens/Common/DesktopTrash.h"

#include "Model/LibraryPaths.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace fs = std::filesystem;

namespace {

// A folder only its owner may read: the trash holds whatever the user threw away.
bool ensurePrivateFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return fs::is_directory(folder);
    return false;
}

// The n-th name tried for `name` in the trash: the name itself, then "stem 2.ext", "stem 3.ext"…
std::string candidateName(const fs::path& name, int n)
{
    if (n == 1)
        return name.native();
    return name.stem().native() + " " + std::to_string(n) + name.extension().native();
}

QByteArray infoText(const fs::path& original)
{
    // The original path as a URL path: bytes that are not plain ASCII are percent-encoded, so a
    // name in any encoding survives.
    return "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QByteArray::fromStdString(original.native()), "/")
           + "\nDeletionDate="
           + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

}  // namespace

namespace DesktopTrash {

fs::path homeTrash()
{
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
    if (!dataHome.isEmpty() && dataHome.startsWith('/'))
        return fs::path(dataHome.toStdString()) / "Trash";
    return fs::path(qgetenv("HOME").toStdString()) / ".local" / "share" / "Trash";
}

bool moveToTrash(const fs::path& file)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)))
        return false;
    const fs::path original = fs::absolute(file, ec);
    if (ec)
        return false;
    const fs::path trash = homeTrash();
    if (!trash.is_absolute())
        return false;  // no HOME: nowhere the file manager would look
    fs::create_directories(trash.parent_path(), ec);
    if (ec || !ensurePrivateFolder(trash) || !ensurePrivateFolder(trash / "files")
        || !ensurePrivateFolder(trash / "info"))
        return false;

    for (int n = 1; n < 10000; ++n) {
        const std::string name = candidateName(original.filename(), n);
        const fs::path info = trash / "info" / (name + ".trashinfo");
        const fs::path target = trash / "files" / name;
        // The info record is made first and exclusively: it claims the name against another
        // program trashing a file of the same name at the same moment.
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = writeAll(fd, infoText(original));
        ::close(fd);
        if (!written) {
            fs::remove(info, ec);
            return false;
        }
        if (fs::exists(fs::symlink_status(target, ec))) {
            fs::remove(info, ec);  // a file of that name without its record: leave it, try the next name
            continue;
        }
        if (::rename(original.c_str(), target.c_str()) == 0)
            return true;
        const int renameError = errno;
        fs::remove(info, ec);
        if (renameError != EXDEV)
            return false;
        // The home trash is on another disk than the file (a takes folder on a second drive): that
        // disk's own trash is Qt's to find; the home folders it would otherwise miss exist by now.
        QFile entry(LibraryPaths::toQString(original));
        return entry.moveToTrash();
    }
    return false;
}

}  // namespace DesktopTrash
