// What each seeded track's row and card say and in which colours, the menu each state offers, and
// the guards for values only a hand-edited library file can hold.
#include "LibraryScreenFixture.h"

#include "Design/Shapes.h"
#include "Design/Theme.h"
#include "Screens/Library/DeleteConfirmation.h"

#include <QLabel>

namespace {

class LibraryCells : public LibraryScreenFixture {};

const QColor muted = Theme::withOpacity(Theme::ink(), 0.62);
const QColor easyGreen(0x9F, 0xC2, 0x8A);
const QColor hardRed(0xFF, 0x6A, 0x55);

struct RowCase {
    Seed seed;
    const char* tempo;
    const char* time;
    const char* level;
    QColor levelColour;
    const char* status;
    QColor statusColour;
};

struct CardCase {
    Seed seed;
    QStringList chips;  // empty and no dots when `word` is set
    const char* word;   // the progress row's state word, or null for the chip row
    const char* percent;
    double bar;
};

TEST_F(LibraryCells, RowTextsAndColoursPerSeededTrack)
{
    seedLibrary();
    ASSERT_TRUE(reportProgress(0.125));  // halves away from zero: 13%
    const RowCase cases[] = {
        {Seed::readyFull, "128", "3:07", "MEDIUM", Theme::accent(), "▶ READY", Theme::accent()},
        {Seed::readyBare, "—", "—", "—", muted, "▶ READY", Theme::accent()},
        {Seed::fresh, "—", "1:00", "—", muted, "CLICK TO PROCESS", muted},
        {Seed::failed, "—", "0:38", "—", muted, "FAILED · RETRY", muted},
        {Seed::processing, "—", "3:21", "—", muted, "WORKING 13%", muted},
        {Seed::queued, "—", "1:35", "—", muted, "QUEUED", muted},
        {Seed::requeued, "—", "2:20", "—", muted, "QUEUED", muted},
        {Seed::easyExtreme, "90", "1:00", "EASY", muted, "▶ READY", Theme::accent()},
        {Seed::hugeDifficulty, "1", "0:01", "HARD", muted, "▶ READY", Theme::accent()},
        {Seed::negativeDifficulty, "0", "0:00", "EASY", muted, "▶ READY", Theme::accent()},
    };
    for (const RowCase& c : cases) {
        TrackRow* row = view().list()->row(id(c.seed));
        ASSERT_TRUE(row);
        const Track& t = row->track();
        const std::string name = t.title.toStdString();
        EXPECT_EQ(TrackRow::tempoText(t), QString::fromUtf8(c.tempo)) << name;
        EXPECT_EQ(TrackRow::timeText(t), QString::fromUtf8(c.time)) << name;
        EXPECT_EQ(TrackRow::levelText(t), QString::fromUtf8(c.level)) << name;
        EXPECT_EQ(TrackRow::levelColor(t), c.levelColour) << name;
        EXPECT_EQ(t.statusLabel(), QString::fromUtf8(c.status)) << name;
        EXPECT_EQ(TrackRow::statusColor(t), c.statusColour) << name;
    }
    // A 1e300-s duration is counted, not crashed on; difficulty 4 reads HARD in the muted colour.
    const Track huge = track(Seed::hardExtreme);
    EXPECT_FALSE(TrackRow::timeText(huge).isEmpty());
    EXPECT_EQ(TrackRow::levelText(huge), "HARD");
    EXPECT_EQ(TrackRow::levelColor(huge), muted);

    // The three level colours the design knows, on difficulties the model can give.
    Track level = track(Seed::readyFull);
    for (auto [difficulty, colour] : {std::pair{1, easyGreen}, {2, Theme::accent()}, {3, hardRed}}) {
        level.difficulty = difficulty;
        EXPECT_EQ(TrackRow::levelColor(level), colour) << difficulty;
    }
}

TEST_F(LibraryCells, CardFactsOrProgressPerSeededTrack)
{
    seedLibrary();
    ASSERT_TRUE(reportProgress(0.125));
    const CardCase cases[] = {
        {Seed::readyFull, {"128 BPM", "3:07"}, nullptr, nullptr, 0},
        {Seed::readyBare, {}, nullptr, nullptr, 0},
        {Seed::fresh, {}, "CLICK TO PROCESS", "0%", 0},
        {Seed::failed, {}, "CLICK TO PROCESS", "0%", 0},  // not the list's failure label
        {Seed::processing, {}, "PROCESSING…", "13%", 0.125},
        {Seed::queued, {}, "QUEUED", "0%", 0},
        {Seed::requeued, {}, "QUEUED", "0%", 0},
        {Seed::easyExtreme, {"90 BPM", "1:00"}, nullptr, nullptr, 0},
    };
    setLayout("grid");
    ASSERT_TRUE(view().grid());
    for (const CardCase& c : cases) {
        TrackCard* card = view().grid()->card(id(c.seed));
        ASSERT_TRUE(card);
        const Track& t = card->track();
        const std::string name = t.title.toStdString();
        EXPECT_EQ(TrackCard::showsChips(t), c.word == nullptr) << name;
        if (c.word) {
            EXPECT_EQ(TrackCard::stateWord(t), QString::fromUtf8(c.word)) << name;
            EXPECT_EQ(TrackCard::percentText(t), QString::fromUtf8(c.percent)) << name;
            EXPECT_DOUBLE_EQ(TrackCard::barFraction(t), c.bar) << name;
        } else {
            EXPECT_EQ(TrackCard::chipTexts(t), c.chips) << name;
        }
    }
}

// The swatch painted in a row is the sticker colour of the index taken modulo 5 into 0 to 4.
TEST_F(LibraryCells, RowSwatchesPaintTheStickerColour)
{
    seedLibrary();
    struct Case {
        Seed seed;
        int sticker;
    } cases[] = {{Seed::readyFull, 0}, {Seed::queued, 0}, {Seed::easyExtreme, 4}, {Seed::hardExtreme, 3}};
    for (const Case& c : cases) {
        TrackRow* row = view().list()->row(id(c.seed));
        ASSERT_TRUE(row);
        const QImage image = grab(*row);
        const auto swatch = TrackRow::columns(row->width())[0];
        // Inside the rounded square, clear of the letter.
        const QPoint probe(int(swatch.left + 6), row->height() / 2 - 18);
        EXPECT_EQ(image.pixelColor(probe).rgb(), Theme::stickerColors()[size_t(c.sticker)].rgb())
            << track(c.seed).title.toStdString();
    }
    Track seven = track(Seed::readyFull);
    seven.colorIndex = 7;
    EXPECT_EQ(Theme::stickerColor(seven.colorIndex), Theme::stickerColors()[2]);
}

TEST_F(LibraryCells, MenuItemsPerState)
{
    seedLibrary();
    struct Case {
        Seed seed;
        QStringList items;
    } cases[] = {
        {Seed::readyFull, {"Reprocess Tab", "Delete Track"}},
        {Seed::fresh, {"Delete Track"}},
        {Seed::failed, {"Delete Track"}},
        {Seed::processing, {"Delete Track"}},
        {Seed::queued, {"Cancel Processing", "Delete Track"}},
        {Seed::requeued, {"Cancel Processing", "Delete Track"}},
    };
    for (const char* layout : {"list", "grid"}) {
        setLayout(layout);
        for (const Case& c : cases) {
            QMenu* menu = openMenu(id(c.seed));
            ASSERT_TRUE(menu) << layout;
            EXPECT_EQ(texts(menu), c.items) << layout << " " << track(c.seed).title.toStdString();
            menu->close();
            settle();
        }
    }
    // Only deleting is destructive.
    for (const auto& item : LibraryView::menuItems(track(Seed::queued)))
        EXPECT_EQ(item.destructive, item.action == LibraryView::MenuAction::deleteTrack);
}

// Titles, artists and searches are the user's text: never read as markup.
TEST_F(LibraryCells, MarkupInTitlesAndSearchesIsShownAsTyped)
{
    seedLibrary();
    // The row paints "<b>x</b>" letter for letter: far wider ink than a bold "x" would leave.
    TrackRow* markup = view().list()->row(id(Seed::easyExtreme));
    ASSERT_TRUE(markup);
    const auto title = TrackRow::columns(markup->width())[1];
    const QImage image = grab(*markup);
    int inkLeft = image.width(), inkRight = -1;
    const QRgb background = image.pixel(int(title.left + title.width - 2), 2);
    for (int x = int(title.left); x < int(title.left + title.width); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != background) {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
            }
    EXPECT_GT(inkRight - inkLeft, 4 * TrackRow::titleStyle().width("x"));

    // Every label the screen and its dialog show is plain text.
    view().setPendingDelete(track(Seed::easyExtreme));
    settle();
    ASSERT_TRUE(view().confirmation());
    EXPECT_EQ(view().confirmation()->windowTitle(), "Delete “<b>x</b>”?");
    int labels = 0;
    for (QWidget* root : {static_cast<QWidget*>(&view()), static_cast<QWidget*>(view().confirmation())})
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            ++labels;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    EXPECT_GE(labels, 3);  // "Sort", the dialog's title and message
    view().confirmation()->reject();
    settle();

    model().setSearch("<i>zzz</i>");
    settle();
    EXPECT_EQ(view().list()->emptyState()->text(), "No songs match “<i>zzz</i>”.");
}

}  // namespace
