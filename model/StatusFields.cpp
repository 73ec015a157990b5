#include "model/StatusFields.h"

namespace StatusFields {

std::array<int64_t, Count> Values(const StatusRecord& r)
{
    return {r.ContainerNumber,  r.Weight,    r.Tare,      r.WeightLimit,     r.FillStatus,
            r.ManualFill,       r.Weighing,  r.AutoFill,  r.AutoFillAborted, r.SelfCheckStage,
            r.RunState,         r.MenuItem,  r.ScreenId,  r.Duration,        r.SavedLimit,
            r.LoadableLimit,    r.RawValue1, r.RawValue2, r.RawValue3,       r.RawValue4,
            r.CalibrationWeight};
}

} // namespace StatusFields
