#pragma once

#include <cstdint>

#include <QByteArray>

#include "model/StatusFields.h"
#include "model/StatusRecord.h"

// The machine's status line for a record, framed and ended with CR LF, as the machine sends it.
inline QByteArray RecordText(const StatusRecord& r)
{
    QByteArray line = "#";
    for (const int64_t value : StatusFields::Values(r)) {
        if (line.size() > 1)
            line += ',';
        line += QByteArray::number(value);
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
