// Only for the meta-object code of the seam's signals.
#include "Recorder/CaptureBackend.h"

#include "moc_CaptureBackend.cpp"
