/*
 * Keeps the recorder's device lists, running flag and status text, and signals when they change.
 * start() refreshes the lists and reports that capture isn't available; stop() only clears the
 * running flag and leaves the status text standing.
 */
#include "Audio/Recorder/DemoRecorder.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

DemoRecorder::DemoRecorder(QObject* parent) : QObject(parent) {}

void DemoRecorder::refreshDevices()
{
    QList<Device> cameras;
    for (const QCameraDevice& camera : QMediaDevices::videoInputs())
        cameras.append({QString::fromLatin1(camera.id()), camera.description()});
    QList<Device> mics;
    for (const QAudioDevice& mic : QMediaDevices::audioInputs())
        mics.append({QString::fromLatin1(mic.id()), mic.description()});
    // Compares ids, names and order, so a mere reordering also notifies. The new list is stored
    // before the signal, so slots read current data.
    if (cameras != cameras_) {
        cameras_ = cameras;
        emit camerasChanged();
    }
    if (mics != mics_) {
        mics_ = mics;
        emit micsChanged();
    }
}

void DemoRecorder::start(const QString&, const QString&, bool)
{
    refreshDevices();
    // Set before running, so a slot on runningChanged already finds the new text.
    setStatus(QStringLiteral("Demo takes can't be recorded in this build yet."));
    setRunning(true);
}

void DemoRecorder::stop()
{
    stopTake();
    setRunning(false);
}

void DemoRecorder::noteSongStart(double host, double position)
{
    if (recording_ && !songStart_)
        songStart_ = SongStart{host, position};
}

void DemoRecorder::stopTake()
{
    // This build records no takes, so there is never one to end.
}

void DemoRecorder::setRunning(bool running)
{
    if (running == running_)
        return;
    running_ = running;
    emit runningChanged();
}

void DemoRecorder::setStatus(const QString& status)
{
    if (status == status_)
        return;
    status_ = status;
    emit statusChanged();
}
