#pragma once
// One offscreen QApplication for a test executable, made on first use (gtest_main owns main()).
#include <QApplication>

#include "Design/Fonts.h"

inline QApplication& testApp()
{
    static int argc = 1;
    static char name[] = "rimshade-tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        Fonts::registerBundled();
        return made;
    }();
    return *app;
}
