#pragma once
// A screen that scrolls over the window's stage (drawn once, behind everything, by the root view)
// lets it show through: neither the scroll area's viewport nor its content fills a background.
// Call after setWidget(), which turns the content's background filling on. Main thread only.
class QScrollArea;

void showStageThrough(QScrollArea& area);
