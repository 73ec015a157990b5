#pragma once

#include <cstdint>

#include <QByteArray>

#include "model/StatusRecord.h"

// The machine's status line for a record, framed and ended with CR LF, as the machine sends it.
inline QByteArray RecordText(const StatusRecord& r)
{
    const long long fields[] = {r.ContainerNumber,  r.Weight,         r.Tare,       r.WeightLimit,
                                r.FillStatus,       r.ManualFill,     r.Weighing,   r.AutoFill,
                                r.AutoFillAborted,  r.SelfCheckStage, r.RunState,   r.MenuItem,
                                r.ScreenId,         r.Duration,       r.SavedLimit, r.LoadableLimit,
                                r.RawValue1,        r.RawValue2,      r.RawValue3,  r.RawValue4,
                                r.CalibrationWeight};
    QByteArray line = "#";
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i)
            line += ',';
        line += QByteArray::number(fields[i]);
    }
    return line + "$\r\n";
}

// A machine at rest, as the tests start from: 1250 on the scale with a tare of 250, every limit at
// 2000, a calibration weight of 500.
inline StatusRecord ReadyRecord(int64_t containerNumber = 3)
{
    StatusRecord r;
    r.ContainerNumber = containerNumber;
    r.Weight = 1250;
    r.Tare = 250;
    r.WeightLimit = 2000;
    r.SavedLimit = 2000;
    r.LoadableLimit = 2000;
    r.CalibrationWeight = 500;
    return r;
}
