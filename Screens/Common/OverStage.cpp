/*
 * Clears autoFillBackground on the viewport and, when one is set, the content widget.
 */
#include "Screens/Common/OverStage.h"

#include <QScrollArea>

void showStageThrough(QScrollArea& area)
{
    area.viewport()->setAutoFillBackground(false);
    if (QWidget* content = area.widget())
        content->setAutoFillBackground(false);
}
