#include "session/HeadlessOptions.h"

#include <algorithm>

#include "persistence/SettingsKeys.h"
#include "persistence/SettingsReader.h"

std::optional<FillTolerance> ToleranceOfSettings(int32_t below, int32_t above)
{
    if (below < 0)
        return std::nullopt;
    return FillTolerance{below, above < 0 ? below : above};
}

HeadlessOptions ReadHeadlessOptions(const QString& settingsFile, const HeadlessOverrides& overrides,
                                    const QString& workingDirectory)
{
    namespace K = SettingsKeys;
    HeadlessOptions result;
    SettingsReader ini(settingsFile);
    LinkOptions& link = result.Link;
    link.PortName = overrides.Port.value_or(ini.Read(K::InterfacePort));
    link.Logging = !overrides.NoLog && ini.Read(K::EnableLogging);
    link.OutputDirectory = overrides.OutputDir.value_or(ini.Read(K::OutputPath));
    if (link.OutputDirectory.isEmpty())
        link.OutputDirectory = workingDirectory + u'/';
    // The window's field takes 1 to 9999 rows, whatever the file holds.
    link.AutosaveCount = overrides.Autosave.value_or(std::clamp(ini.Read(K::SaveEveryXMs), 1, 9999));
    link.NewFileAtMidnight = ini.Read(K::NewFileAtMidnight);
    link.Graph = false; // no one to draw it for
    link.ShowDetails = ini.Read(K::ShowDetails);
    link.Batch = overrides.Batch.value_or(ini.Read(K::FillBatch));
    const int32_t below = ini.Read(K::FillToleranceBelow);
    const int32_t above = ini.Read(K::FillToleranceAbove);
    link.Tolerance = overrides.Tolerance ? overrides.Tolerance : ToleranceOfSettings(below, above);
    result.UnitText = ini.Read(K::UseDg) ? QStringLiteral("dg") : QStringLiteral("gr");
    result.Problems = ini.Problems();
    return result;
}
