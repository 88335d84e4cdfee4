#pragma once
// The three bundled font families and the fonts the views ask for by family, size and weight.
//
// Main thread only, after the QGuiApplication exists. Sizes are design points, and one design point
// is one device-independent pixel; fractional sizes (11.875, 16.25) stay fractional.
#include <QFont>
#include <QMap>
#include <QString>

namespace Fonts {

inline const QString antonFamily = QStringLiteral("Anton");
inline const QString archivoFamily = QStringLiteral("Archivo");
inline const QString monoFamily = QStringLiteral("JetBrains Mono");

// Registers every bundled face (resources/fonts/*.ttf) with QFontDatabase once per process and
// reports, per family, whether asking for that family now gives that family and not a stand-in.
QMap<QString, bool> registerBundled();

// The QFont point size that makes `designPoints` device-independent pixels on the default screen.
qreal pointSizeFor(qreal designPoints);

// A font of `family` at a fixed design size: it does not follow the desktop's font scaling.
QFont font(const QString& family, qreal designPoints, QFont::Weight weight = QFont::Normal);

inline QFont anton(qreal designPoints) { return font(antonFamily, designPoints); }
inline QFont archivo(qreal designPoints, QFont::Weight weight = QFont::Normal)
{
    return font(archivoFamily, designPoints, weight);
}
inline QFont mono(qreal designPoints, QFont::Weight weight = QFont::Normal)
{
    return font(monoFamily, designPoints, weight);
}

// `base` with `designPoints` of extra space after every character (letter spacing, tracking).
QFont tracked(QFont base, qreal designPoints);

}  // namespace Fonts
