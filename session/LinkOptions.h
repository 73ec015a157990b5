#pragma once

#include <optional>

#include <QString>

#include "model/Fill.h"

// What a connection is made with: taken at connect and kept for the whole connection.
struct LinkOptions
{
    QString PortName;             // "COMn" or a device path
    bool Logging = true;          // rows go to the log table and its CSV file
    QString OutputDirectory;      // where the CSV files go
    int AutosaveCount = 1;        // the log is saved once it holds this many rows
    bool NewFileAtMidnight = false; // a new CSV file with each new day
    bool Graph = true;            // each valid record gives a chart point
    bool ShowDetails = false;     // the display shows the extra details (may change while connected)
    QString Batch;                // written with each fill (may change while connected)
    std::optional<FillTolerance> Tolerance; // gives each fill its result; none: no result (may change)
};
