#pragma once
// The one service for stored user settings (QSettings underneath), shared by every screen.
//
// Main thread only. Each key has one default, declared in Settings.cpp; reading a key that was
// never written gives that default. changed(key) fires after a write that changes the value.
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

class Settings : public QObject {
    Q_OBJECT
public:
    static Settings& shared();

    bool boolValue(const QString& key) const;
    int intValue(const QString& key) const;
    // A stored number as a double; a stored text that is no number gives the key's default.
    double doubleValue(const QString& key) const;
    QString stringValue(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

    // The declared default of a key; an undeclared key is a programming error (asserts, gives null).
    static QVariant defaultValue(const QString& key);

signals:
    void changed(const QString& key);

private:
    Settings();
    QVariant value(const QString& key) const;
    QSettings store_;
};
