#include "Model/Settings.h"

#include <QHash>

namespace {

// Every stored setting and its default.
const QHash<QString, QVariant>& defaults()
{
    static const QHash<QString, QVariant> table{
        {"didFillScreen", false},
        {"libraryLayout", QStringLiteral("list")},
        {"librarySort", QStringLiteral("Recently added")},
        {"tabRows", 4},
        {"demoCamOn", false},
        {"demoVideo", true},
        {"demoCamera", QString()},
        {"demoSound", QStringLiteral("system")},
        {"demoBacking", true},
        {"demoOrigDrums", false},
        {"demoSyncMs", 0.0},  // milliseconds, -300 to 300 in the form
        {"updateFeedURL", QString()},  // the check-only updater's feed; empty: never checks
    };
    return table;
}

}  // namespace

Settings& Settings::shared()
{
    static Settings instance;
    return instance;
}

// QSettings files live under $XDG_CONFIG_HOME/Rimshade/Rimshade.conf, so tests that set HOME
// (or XDG_CONFIG_HOME) before the first use get a private store.
Settings::Settings() : store_(QSettings::IniFormat, QSettings::UserScope, "Rimshade", "Rimshade") {}

QVariant Settings::defaultValue(const QString& key)
{
    auto found = defaults().find(key);
    Q_ASSERT_X(found != defaults().end(), "Settings", qPrintable(key));
    return found == defaults().end() ? QVariant() : *found;
}

QVariant Settings::value(const QString& key) const { return store_.value(key, defaultValue(key)); }

bool Settings::boolValue(const QString& key) const { return value(key).toBool(); }
int Settings::intValue(const QString& key) const { return value(key).toInt(); }
double Settings::doubleValue(const QString& key) const
{
    bool ok = false;
    const double number = value(key).toDouble(&ok);
    return ok ? number : defaultValue(key).toDouble();
}
QString Settings::stringValue(const QString& key) const { return value(key).toString(); }

void Settings::setValue(const QString& key, const QVariant& newValue)
{
    if (value(key) == newValue)
        return;
    store_.setValue(key, newValue);
    emit changed(key);
}
