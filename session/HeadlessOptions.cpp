#include "session/HeadlessOptions.h"

#include <algorithm>

#include "persistence/SettingsKeys.h"
#include "persistence/SettingsReader.h"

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
    result.UnitText = ini.Read(K::UseDg) ? QStringLiteral("dg") : QStringLiteral("gr");
    result.Problems = ini.Problems();
    return result;
}
