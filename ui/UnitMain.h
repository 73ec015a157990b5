#pragma once

#include <cstdint>
#include <memory>

#include <QMainWindow>
#include <QString>

#include "model/DisplayRenderer.h"

namespace Ui {
class TFormMain;
}
class QLabel;
class LogTableModel;

// The logger's working window: the mirrored display and key buttons, the foldable settings area,
// the log table, the bottom button bar and the two-panel status bar. It owns the link state.
class TFormMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // The controls, by the names of the layout (for the link code and tests).
    Ui::TFormMain& Controls() { return *Form; }
    LogTableModel& ListViewLogModel() { return *LogModel; }

    // "dg" when CheckBoxUseDgOrGr is checked, otherwise "gr".
    QString UseDgOrGr() const;

    // Panel 0 carries the link status, panel 1 the last received line.
    void SetStatusPanelText(int panel, const QString& text);
    QString StatusPanelText(int panel) const;
    void SetPanelTopLeftColour(PanelColour colour);

    // Width of PanelTopRight, kept within its maximum of 750.
    int SettingsWidth() const;
    void SetSettingsWidth(int width);

    // The "Form" and "Settings" sections of the settings file. Both throw IniError; loading applies
    // each key as it is read, so the keys before a failing one stay applied.
    void LoadSettings(const QString& fileName);
    void SaveSettings(const QString& fileName) const;

    // Handlers of the window's controls.
    void BitBtnToggleSettingsClick();
    void SpinEditFontSizeChange();
    void ButtonShowGraphClick();
    void BitBtnInfoClick();
    void ButtonOutputPathClick();
    void CheckBoxEnableLoggingClick();
    void ButtonConnectDisconnectClick();
    void BitBtnStartStopClick();
    void BitBtnMenuClick();
    void BitBtnHoldClick();
    // False while a port is open: the window then stays and says so in status panel 0.
    bool FormCloseQuery();
    void FormClose();

    // Link state. The link thread object, its lock, the link state and the port object join these
    // with the link work; only the GUI thread touches the fields below.
    uint8_t PendingCommand = 0; // key byte waiting to be written
    bool Connected = false;     // a port is open
    int32_t ReadTimeout = 0;    // ms, the wait of every port read and write
    QString ConnectStamp;       // local time of the last successful connect, yyyy-MM-dd-HH-mm-ss
    int32_t SetPressTicks = 0;  // timer ticks of the current Set key press

Q_SIGNALS:
    // The window has closed for good; the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetupControls();
    void ConnectHandlers();
    void FormCreate();

    std::unique_ptr<Ui::TFormMain> Form;
    LogTableModel* LogModel = nullptr;
    QLabel* StatusPanels[2] = {nullptr, nullptr};
};

extern TFormMain* FormMain;
