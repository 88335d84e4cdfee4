// Placeholder until the separation pipeline lands: checks its arguments and reports a load failure.
#include "Bridge/DemucsBridge.h"

extern "C" int32_t rs_separate_drums(const char* model_path, const float* samples, int64_t frames,
                                     float** out_drums, float** out_drumless, rs_progress_cb, void*)
{
    if (!model_path || !samples || frames <= 0 || !out_drums || !out_drumless)
        return RS_ERR_BAD_ARGUMENT;
    return RS_ERR_MODEL_LOAD;
}
