#pragma once
// A notice in the desktop's notification area (the freedesktop.org notification service on the
// session bus). For what the program says when it opens no window of its own: a start that finds
// the library held by a running copy ends at once, and a notice is the one message a desktop shows
// for a program that has already gone.
//
// Main thread only; waits at most two seconds for the service's answer.
#include <QString>

// False when no notification service answered (no session bus, a desktop without one).
bool showDesktopNotice(const QString& summary, const QString& body);
