#include "Design/Fonts.h"

#include "Design/Resources.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>

namespace Fonts {
namespace {

// Logical DPI that QFont converts points with; without a screen (tests before a window) Qt's 96.
qreal logicalDpi()
{
    if (auto* screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchY();
    return 96.0;
}

void loadBundledFaces()
{
    const QDir dir(QString::fromStdString((Resources::directory() / "fonts").string()));
    for (const QString& name : dir.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name))
        QFontDatabase::addApplicationFont(dir.filePath(name));
}

}  // namespace

QMap<QString, bool> registerBundled()
{
    static const bool loaded = (loadBundledFaces(), true);
    Q_UNUSED(loaded);
    QMap<QString, bool> resolved;
    for (const QString& family : {antonFamily, archivoFamily, monoFamily}) {
        // QFontInfo tells which family the font matcher really picked; a missing family would
        // silently come back as a fallback's name.
        resolved[family] = QFontInfo(font(family, 12)).family() == family;
    }
    return resolved;
}

qreal pointSizeFor(qreal designPoints) { return designPoints * 72.0 / logicalDpi(); }

QFont font(const QString& family, qreal designPoints, QFont::Weight weight)
{
    QFont result(family);
    result.setPointSizeF(pointSizeFor(designPoints));
    result.setWeight(weight);
    result.setStyleStrategy(QFont::PreferAntialias);
    // Hinting snaps glyphs, and with them the size, to whole pixels; the design sizes are fractional.
    result.setHintingPreference(QFont::PreferNoHinting);
    return result;
}

QFont tracked(QFont base, qreal designPoints)
{
    base.setLetterSpacing(QFont::AbsoluteSpacing, designPoints);
    return base;
}

}  // namespace Fonts
