// The library's orders and the search under them, on small libraries written by the test: each
// case lists titles in library order and the titles the screen shows.
#include "ScreenTestSupport.h"

#include "Model/Settings.h"
#include "Screens/LibraryView.h"

#include <QLocale>

namespace {

// One row of a case's library. The default artist contains neither "x" nor "drum", the texts the
// cases search for, so a song listed without an artist can match by its title alone. A missing BPM
// or difficulty stays an empty optional, which the sorts must place last.
struct Song {
    const char* title;
    const char* artist = "Someone";
    std::optional<int64_t> bpm = {};
    std::optional<int64_t> difficulty = {};
};

// Keeps the order of the songs, since that order is the library order which "Recently added"
// reverses and ties fall back on. The ids are new on each call, so the cases compare titles.
std::vector<Track> makeTracks(const std::vector<Song>& songs)
{
    std::vector<Track> tracks;
    for (const Song& s : songs) {
        Track t;
        t.id = QUuid::createUuid();
        t.title = QString::fromUtf8(s.title);
        t.artist = QString::fromUtf8(s.artist);
        t.bpm = s.bpm;
        t.difficulty = s.difficulty;
        tracks.push_back(t);
    }
    return tracks;
}

// The stored sort is the raw settings text, which may be a word that no order has. The expected
// titles are in screen order, after both the search and the sort.
struct SortCase {
    const char* meaning;
    std::vector<Song> songs;
    const char* storedSort;
    const char* search;
    QStringList expected;
};

// Every order holds in the locale the user runs: a UTF-8 one and C (C.UTF-8 and POSIX map to it),
// where the platform's collation has no numeric mode.
struct SortLocale {
    const char* name;
    QLocale locale;
};

// Runs each case under each locale. The default locale belongs to the whole process, so the
// fixture puts back the one it found.
class SortOrders : public ScreenFixture, public ::testing::WithParamInterface<std::tuple<SortCase, SortLocale>> {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        // A default-constructed QLocale copies the current default, so it has to be taken before
        // the next line replaces it.
        before_ = QLocale();
        QLocale::setDefault(std::get<SortLocale>(GetParam()).locale);
    }
    void TearDown() override
    {
        // Without this, later tests in the same process would run in the last case's locale.
        QLocale::setDefault(before_);
        ScreenFixture::TearDown();
    }

private:
    QLocale before_;
};

// Stores the sort and sets the search before the view is built, then reads the sorted tracks
// straight from it, so no window has to be shown.
TEST_P(SortOrders, ShowTheTracksInTheStoredOrder)
{
    const SortCase& c = std::get<SortCase>(GetParam());
    seedTracks(makeTracks(c.songs));
    Settings::shared().setValue("librarySort", QString::fromUtf8(c.storedSort));
    model().setSearch(QString::fromUtf8(c.search));
    LibraryView view(model());
    QStringList titles;
    for (const Track& t : view.sorted())
        titles << t.title;
    EXPECT_EQ(titles, c.expected) << c.meaning;
    // Sorting never rewrites what is stored, known or not.
    EXPECT_EQ(Settings::shared().stringValue("librarySort"), QString::fromUtf8(c.storedSort)) << c.meaning;
}

const std::vector<SortLocale> sortLocales{{"en_US", QLocale(QLocale::English, QLocale::UnitedStates)},
                                          {"C", QLocale::c()}};
// Already in title order, so the reversed result C, B, A can't be mistaken for a sort by title.
const std::vector<Song> abc{{"A"}, {"B"}, {"C"}};
// The two songs at 120 show whether ties keep library order, and the one without a BPM sits
// second, so it ends up last only if the sort moves it there.
const std::vector<Song> bpms{{"first 120", "x", 120}, {"none", "x"}, {"ninety", "x", 90}, {"second 120", "x", 120}};
const std::vector<Song> levels{
    {"first 2", "x", {}, 2}, {"none", "x"}, {"one", "x", {}, 1}, {"second 2", "x", {}, 2}};

// The digit cases fail under plain character order, which puts "Song 10" before "song 2" because
// "1" is less than "2".
INSTANTIATE_TEST_SUITE_P(
    Sort, SortOrders,
    ::testing::Combine(
        ::testing::Values(
            SortCase{"Recently added reverses", abc, "Recently added", "", {"C", "B", "A"}},
            SortCase{"an unknown word reverses", abc, "Newest", "", {"C", "B", "A"}},
            SortCase{"a raw value in other case reverses", abc, "title", "", {"C", "B", "A"}},
            SortCase{"the empty text reverses", abc, "", "", {"C", "B", "A"}},
            SortCase{"an empty library", {}, "Title", "", {}},
            SortCase{"digit runs by value", {{"Song 10"}, {"song 2"}, {"Song 1"}}, "Title", "",
                     {"Song 1", "song 2", "Song 10"}},
            SortCase{"a number mid-title, then the text after it", {{"Take 10 b"}, {"Take 9 b"}, {"Take 9 a"}},
                     "Title", "", {"Take 9 a", "Take 9 b", "Take 10 b"}},
            SortCase{"artists' digit runs by value", {{"x", "Band 10"}, {"y", "band 9"}}, "Artist", "", {"y", "x"}},
            SortCase{"artist, case ignored", {{"x", "zed"}, {"y", "Alpha"}, {"z", "beta"}}, "Artist", "",
                     {"y", "z", "x"}},
            SortCase{"BPM: missing last, ties kept", bpms, "BPM", "", {"ninety", "first 120", "second 120", "none"}},
            SortCase{"Difficulty: missing last, ties kept", levels, "Difficulty", "",
                     {"one", "first 2", "second 2", "none"}},
            SortCase{"two without BPM keep library order", {{"old", "x"}, {"new", "x"}}, "BPM", "", {"old", "new"}},
            SortCase{"a search under Recently added", {{"A x"}, {"B"}, {"C x"}}, "Recently added", "x", {"C x", "A x"}},
            SortCase{"a search of spaces lists all", abc, "Recently added", "   ", {"C", "B", "A"}},
            SortCase{"a padded search finds any case", {{"Drummer Boy"}, {"Quiet"}, {"x", "The DRUM Club"}}, "Title",
                     " drum ", {"Drummer Boy", "x"}},
            SortCase{"the artist matches too", {{"One", "Drummers"}, {"Two"}}, "Recently added", "drum", {"One"}}),
        ::testing::ValuesIn(sortLocales)),
    [](const auto& info) {
        // Combine varies its last argument fastest, so with two locales the indices 4 and 5 are
        // both case 2, once as "case2_en_US" and once as "case2_C".
        return "case" + std::to_string(info.index / sortLocales.size()) + "_" + std::get<SortLocale>(info.param).name;
    });

}  // namespace
