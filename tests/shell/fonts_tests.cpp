// The bundled faces: each family resolves to itself (never a silent stand-in), from the repo's
// own files, and design sizes stay fractional.
#include "Design/Fonts.h"
#include "Design/TextStyle.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QScreen>

namespace {

TEST(Fonts, EveryBundledFamilyResolvesToItself)
{
    testApp();
    const auto resolved = Fonts::registerBundled();
    ASSERT_EQ(resolved.size(), 3);
    for (auto it = resolved.begin(); it != resolved.end(); ++it)
        EXPECT_TRUE(it.value()) << it.key().toStdString();
}

TEST(Fonts, WeightsAskedForFindTheirOwnFaces)
{
    testApp();
    struct Case {
        QFont font;
        const char* family;
        const char* style;
    } cases[] = {
        {Fonts::anton(32.5), "Anton", "Regular"},
        {Fonts::archivo(16.25), "Archivo", "Regular"},
        {Fonts::archivo(15, QFont::Bold), "Archivo", "Bold"},
        {Fonts::mono(12.5, QFont::Medium), "JetBrains Mono", "Medium"},
        {Fonts::mono(11, QFont::Bold), "JetBrains Mono", "Bold"},
    };
    for (const auto& c : cases) {
        QFontInfo info(c.font);
        EXPECT_EQ(info.family().toStdString(), c.family);
        EXPECT_EQ(info.styleName().toStdString(), c.style) << c.family;
    }
}

TEST(Fonts, FacesComeFromTheBundleNotTheSystem)
{
    testApp();
    // Loading a bundled file again gives the family back only if the file itself holds it.
    const QString dir = QStringLiteral(RIMSHADE_TEST_SOURCE_DIR "/resources/fonts/");
    struct Case {
        const char* file;
        const char* family;
    } cases[] = {{"Anton-Regular.ttf", "Anton"},
                 {"Archivo-Regular.ttf", "Archivo"},
                 {"Archivo-Bold.ttf", "Archivo"},
                 {"JetBrainsMono-Regular.ttf", "JetBrains Mono"},
                 {"JetBrainsMono-Medium.ttf", "JetBrains Mono"},
                 {"JetBrainsMono-Bold.ttf", "JetBrains Mono"}};
    for (const auto& c : cases) {
        const int id = QFontDatabase::addApplicationFont(dir + c.file);
        ASSERT_GE(id, 0) << c.file;
        EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).contains(c.family)) << c.file;
    }
}

TEST(Fonts, DesignSizesStayFractional)
{
    testApp();
    // QFont alone would round 11.875 to 12 pixels; a text style keeps the size exact.
    const QString text = QStringLiteral("Search your tracks");
    const TextStyle at16{Fonts::archivoFamily, 16};
    const TextStyle at1625{Fonts::archivoFamily, 16.25};
    const TextStyle at11875{Fonts::monoFamily, 11.875, QFont::Medium};
    EXPECT_NEAR(at1625.width(text) / at16.width(text), 16.25 / 16, 1e-3);
    // A monospaced face: every advance is the same fraction of the size.
    EXPECT_NEAR(at11875.width("0000") / at11875.width("00"), 2.0, 1e-6);
    const TextStyle at12{Fonts::monoFamily, 12, QFont::Medium};
    EXPECT_NEAR(at11875.width("00") / at12.width("00"), 11.875 / 12, 1e-3);
    // Tracking adds its design points after each character.
    const TextStyle trackedStyle{Fonts::archivoFamily, 15, QFont::Bold, 2};
    const TextStyle plainStyle{Fonts::archivoFamily, 15, QFont::Bold};
    EXPECT_NEAR(trackedStyle.width("LIBRARY") - plainStyle.width("LIBRARY"), 7 * 2, 0.05);
}

}  // namespace
