#pragma once

#include <cstdint>

// The machine's state as decoded from its status record, field by field in wire order.
struct StatusRecord
{
    int64_t ContainerNumber = 0;   // 0
    int32_t Weight = 0;            // 1
    int32_t Tare = 0;              // 2
    int32_t WeightLimit = 0;       // 3
    int32_t FillStatus = 0;        // 4
    bool ManualFill = false;       // 5
    bool Weighing = false;         // 6
    bool AutoFill = false;         // 7
    bool AutoFillAborted = false;  // 8
    int32_t SelfCheckStage = 0;    // 9
    int32_t RunState = 0;          // 10
    int32_t MenuItem = 0;          // 11
    int32_t ScreenId = 0;          // 12
    int64_t Duration = 0;          // 13
    int32_t SavedLimit = 0;        // 14
    int32_t LoadableLimit = 0;     // 15
    int32_t RawValue1 = 0;         // 16
    int32_t RawValue2 = 0;         // 17
    int32_t RawValue3 = 0;         // 18
    int32_t RawValue4 = 0;         // 19
    int32_t CalibrationWeight = 0; // 20

    bool operator==(const StatusRecord&) const = default;
};
