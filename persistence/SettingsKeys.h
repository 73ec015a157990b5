#pragma once

#include <cstdint>

// Every key of "Settings.ini" with its section and the value used when the key is missing.
// The windows read and write the keys of their sections in the order listed here.
namespace SettingsKeys {

inline constexpr char FileName[] = "Settings.ini";

struct IntegerKey
{
    const char* Section;
    const char* Name;
    int32_t Default;
};

struct BoolKey
{
    const char* Section;
    const char* Name;
    bool Default;
};

struct TextKey
{
    const char* Section;
    const char* Name;
    const char* Default;
    bool Quoted; // written between double quotes, so leading and trailing blanks survive
};

inline constexpr char SectionForm[] = "Form";
inline constexpr char SectionSettings[] = "Settings";
inline constexpr char SectionFormGraph[] = "FormGraph";
inline constexpr char SectionMqtt[] = "MQTT";

// Main window: geometry and the folding of its settings area.
inline constexpr IntegerKey FormWidth{SectionForm, "Width", 800};
inline constexpr IntegerKey FormHeight{SectionForm, "Height", 600};
inline constexpr IntegerKey FormTop{SectionForm, "Top", 0};
inline constexpr IntegerKey FormLeft{SectionForm, "Left", 0};
inline constexpr TextKey FormSettingsCaption{SectionForm, "SettingsCaption", ">>", true};
inline constexpr IntegerKey FormSettingsWidth{SectionForm, "SettingsWidth", 34};

// Main window: the operator's options.
inline constexpr TextKey InterfacePort{SectionSettings, "InterfacePort", "", false};
inline constexpr IntegerKey FontSize{SectionSettings, "FontSize", 0};
inline constexpr BoolKey ShowDetails{SectionSettings, "ShowDetails", true};
inline constexpr BoolKey EnableLogging{SectionSettings, "EnableLogging", true};
inline constexpr BoolKey EnableGraph{SectionSettings, "EnableGraph", true};
inline constexpr TextKey OutputPath{SectionSettings, "OutputPath", "", true};
// Holds the autosave count of log rows; the key's name is kept for existing files.
inline constexpr IntegerKey SaveEveryXMs{SectionSettings, "SaveEveryXMs", 0};
inline constexpr BoolKey UseDg{SectionSettings, "UseDg", false};
// A new log file at each local midnight; written only once it differs from its default.
inline constexpr BoolKey NewFileAtMidnight{SectionSettings, "NewFileAtMidnight", false};
// The batch written with each fill, and the tolerance below and above its target, in weight units,
// that gives each fill its result. A negative Below (the default) sets no tolerance; a negative
// Above takes Below's value. Each is written only once it differs from its default.
inline constexpr TextKey FillBatch{SectionSettings, "FillBatch", "", true};
inline constexpr IntegerKey FillToleranceBelow{SectionSettings, "FillToleranceBelow", -1};
inline constexpr IntegerKey FillToleranceAbove{SectionSettings, "FillToleranceAbove", -1};
// The nominal quantity the main window checks the batch's fills against, in weight units; 0 (the
// default) takes the fills' target. Written only once it differs from its default.
inline constexpr IntegerKey FillNominal{SectionSettings, "FillNominal", 0};

// Graph window.
inline constexpr IntegerKey GraphWidth{SectionFormGraph, "Width", 800};
inline constexpr IntegerKey GraphHeight{SectionFormGraph, "Height", 600};
inline constexpr IntegerKey GraphTop{SectionFormGraph, "Top", 0};
inline constexpr IntegerKey GraphLeft{SectionFormGraph, "Left", 0};
inline constexpr TextKey GraphSettingsCaption{SectionFormGraph, "SettingsCaption", "Hide settings", true};
inline constexpr IntegerKey GraphMinHeight{SectionFormGraph, "Constraints.MinHeight", 0};
inline constexpr IntegerKey GraphPanelSettingsHeight{SectionFormGraph, "PanelSettings.Height", 0};
inline constexpr IntegerKey GraphMaxXValues{SectionFormGraph, "SpinEditMaxXValues", 100};

// Publishing over MQTT, written by the operator alone: no window writes this section, and a save
// keeps the sections it does not know as they are, so what the operator wrote stays.
inline constexpr TextKey MqttUrl{SectionMqtt, "Url", "", true};
inline constexpr TextKey MqttMachineId{SectionMqtt, "MachineId", "", true};
inline constexpr TextKey MqttPrefix{SectionMqtt, "Prefix", "pourvex", true};
inline constexpr TextKey MqttCaFile{SectionMqtt, "CaFile", "", true};
inline constexpr TextKey MqttUser{SectionMqtt, "User", "", true};
inline constexpr TextKey MqttPasswordFile{SectionMqtt, "PasswordFile", "", true};
inline constexpr TextKey MqttConfirm{SectionMqtt, "Confirm", "broker", true};

} // namespace SettingsKeys
