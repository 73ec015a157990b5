#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "model/DisplayRenderer.h"
#include "model/KeyButtons.h"
#include "session/LinkOptions.h"
#include "session/LinkSeams.h"
#include "session/RegisteredFill.h"

namespace Ui {
class TFormMain;
}
class QLabel;
class FillReportAction;
class PortChooser;
class TextPanel;
class LinkSession;
class LogTableModel;
class PublishingPanel;

// The logger's working window: the mirrored display and key buttons, the foldable settings area,
// the log table, the bottom button bar and the two-panel status bar. It owns the link session,
// passes the operator's actions to it and shows what it reports.
class TFormMain : public QMainWindow
{
    Q_OBJECT

public:
    // seams: what the link session takes from the world (tests stand in for parts of it).
    explicit TFormMain(QWidget* parent = nullptr, LinkSeams seams = {});
    ~TFormMain() override;

    // The controls, by the names of the layout (for tests and start-up).
    Ui::TFormMain& Controls() { return *Form; }
    // The link to the machine: its port, record, log and connection.
    LinkSession& Session() const { return *Link; }
    LogTableModel& ListViewLogModel();
    // The list of the serial ports present under the port field.
    PortChooser& PortList() const { return *PortOffers; }
    // Publishing over MQTT (off unless a broker is set) and its status panel.
    PublishingPanel& Publishing() const { return *Mqtt; }

    // "dg" when CheckBoxUseDgOrGr is checked, otherwise "gr".
    QString UseDgOrGr() const;

    // Panel 0 carries the link status, panel 1 the last received line.
    void SetStatusPanelText(int panel, const QString& text);
    QString StatusPanelText(int panel) const;
    void SetPanelTopLeftColour(PanelColour colour);

    // Width of PanelTopRight, kept within its maximum of 750.
    int SettingsWidth() const;
    void SetSettingsWidth(int width);

    // The "Form" and "Settings" sections of the settings file. Loading applies every key: one that
    // cannot be read (every key, when the file cannot be) gets its default, and after the last key
    // an IniError names all such problems. Saving throws IniError and then leaves the file as it was.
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
    void BitBtnSetMouseDown();
    void BitBtnSetMouseUp();
    void TimerButtonDurationTimer();
    void BitBtnHoldClick();
    // The fill options: a new batch text starts a new batch, for the panel and the session's fills
    // file; the tolerance gives the session's fills their result; the nominal quantity (its special
    // value "target": the fills' target) is the one the panel checks the batch against.
    void EditBatchChange();
    void ToleranceChange();
    void SpinEditNominalChange();
    // The tolerance as the controls set it: none unless CheckBoxTolerance is checked.
    std::optional<FillTolerance> FillToleranceSet() const;
    // False while a port is open (the window then stays and says so in status panel 0), and when
    // the operator keeps rows that could not be saved.
    bool FormCloseQuery();
    void FormClose();
    // The operator's session ends (a termination signal, logout): the window closes without asking
    // anyone. A connection is disconnected as by the Disconnect button, which saves its rows and
    // releases the port; rows still unsaved get one more save, and those that cannot be saved are
    // reported on standard error, as is every message from here on. Then the window's closing steps
    // run and Closed is emitted.
    void EndSession();

    // The options of a connection made now, as the controls set them.
    LinkOptions ConnectionOptions() const;
    // Rows that failed to save are never dropped silently: before the window closes or a new
    // connection starts a new file, they are saved into the last connection's file, and while that
    // fails the operator chooses to try again, save them elsewhere or discard them. False when the
    // operator cancelled: the rows stay and nothing else may happen.
    bool SaveHeldRows();
    // What changes with every record reaches the screen in one repaint at the end of the link's
    // batch that brought it, at most about ten times a second (see MinPresentGap): the last received
    // line (status panel 1), the mirrored display and the new rows of the log table. What was shown
    // last is always the latest; PresentNow() shows it all at once.
    // The window shows at most about ten pictures a second: a batch that ends sooner after the
    // last one leaves its changes to the next batch, or, when none follows, to the timer, which
    // waits PresentCatchUp longer than a batch would.
    static constexpr int64_t MinPresentGap = 80;  // ms
    static constexpr int PresentCatchUp = 60;     // ms
    void PresentCode(const QString& text);
    void PresentScreen(const QString& caption);
    void PresentLogRows(); // rows appended to the log table since the last presentation
    void PresentNow();
    // At a batch's end: shows what changed unless the last picture is younger than MinPresentGap.
    void PresentBatch();

    int32_t SetPressTicks = 0;  // timer ticks of the current Set key press
    QTimer TimerButtonDuration; // ticks while the Set button is held

Q_SIGNALS:
    // The window has closed for good; the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupControls();
    void ConnectHandlers();
    void FormCreate();
    void ConnectSession();
    void SetLinkControls(bool connected);
    // What the session reports.
    void ShowLine(const QByteArray& line, bool valid);
    void ShowDisplay(const DisplayDecision& decision);
    void ApplyKeyDecision(const KeyButtonDecision& decision);
    void EnableKeys(const KeyButtonStates& states);
    void ConnectionEnded();
    void ShowFill(const RegisteredFill& fill);
    void ApplyFillOptions();
    void SchedulePresent();
    // The window widens as far as the screen allows when the settings area does, so the display
    // and the keys keep their width, and gives that width back when the area narrows again. A
    // maximised or full-screen window keeps its size.
    void FollowSettingsWidth(int before);

    std::unique_ptr<Ui::TFormMain> Form;
    LinkSeams SessionSeams; // for the link FormCreate makes
    std::unique_ptr<LinkSession> Link;
    std::unique_ptr<PortChooser> PortOffers;
    std::unique_ptr<PublishingPanel> Mqtt; // after Link: it listens to the session
    std::unique_ptr<FillReportAction> FillReport; // after Link: it listens to the session
    LogTableModel* LogModel = nullptr;
    TextPanel* StatusPanelLink = nullptr; // status panel 0
    TextPanel* StatusPanelCode = nullptr; // status panel 1
    TextPanel* StatusPanelMqtt = nullptr; // MQTT publishing, while a broker is set
    PanelColour CurrentColour = PanelColour::Default;
    QTimer PresentTimer;
    int64_t LastPresentMs = 0; // monotonic ms of the last PresentNow
    QString PendingCode;
    QString PendingScreen;
    bool CodePending = false;
    bool ScreenPending = false;
    int SettingsGrowth = 0; // how much wider the window became when the settings unfolded
    int SettingsShift = 0;  // and how far it moved left for it
};

extern TFormMain* FormMain;
