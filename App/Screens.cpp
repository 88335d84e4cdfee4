#include "App/Screens.h"

#include "App/PlaceholderScreen.h"
#include "Screens/LibraryView.h"
#include "Screens/PlayerView.h"
#include "Screens/ProcessingView.h"
#include "Screens/SetListsView.h"
#include "Screens/StudioView.h"

QWidget* makeScreen(const Route& route, AppModel& app)
{
    // The screens themselves come with their own changes; until then each route shows its name.
    switch (route.kind) {
    case Route::Kind::library: return new LibraryView(app);
    case Route::Kind::processing: return new ProcessingView(app, route.track);
    case Route::Kind::setlists: return new SetListsView(app);
    case Route::Kind::player: return new PlayerView(app, route.track);
    case Route::Kind::studio: return new StudioView(app);
    }
    return new PlaceholderScreen(QString(), std::nullopt);
}
