#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "model/Fill.h"
#include "session/LinkOptions.h"

// What the command line of a run without windows puts over "Settings.ini".
struct HeadlessOverrides
{
    std::optional<QString> Port;
    std::optional<QString> OutputDir;
    std::optional<int> Autosave;
    bool NoLog = false;
    std::optional<QString> Batch;
    std::optional<FillTolerance> Tolerance;
};

// The options of a run without windows: the settings file read as the main window reads it (a key
// that cannot be read gets its default), then the overrides.
struct HeadlessOptions
{
    LinkOptions Link;
    QString UnitText;     // "gr", or "dg" with UseDg
    QStringList Problems; // the settings that could not be read
};

// The tolerance the keys FillToleranceBelow and FillToleranceAbove give: none for a negative
// below, and an above that is negative is taken to be below.
std::optional<FillTolerance> ToleranceOfSettings(int32_t below, int32_t above);

// workingDirectory: where the logs go when the settings name no output directory.
HeadlessOptions ReadHeadlessOptions(const QString& settingsFile, const HeadlessOverrides& overrides,
                                    const QString& workingDirectory);
