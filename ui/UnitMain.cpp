#include "UnitMain.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>

#include "AskUnsavedRows.h"
#include "FillReportAction.h"
#include "LogHeaderView.h"
#include "LogItemDelegate.h"
#include "PortChooser.h"
#include "PresentationSlots.h"
#include "PublishingPanel.h"
#include "Resources.h"
#include "SelectDirectory.h"
#include "ShowMessage.h"
#include "SteadyScrollBar.h"
#include "TextPanel.h"
#include "UnitAbout.h"
#include "UnitGraph.h"
#include "WindowGrowth.h"
#include "model/MachineProtocol.h"
#include "persistence/IniError.h"
#include "persistence/IniFile.h"
#include "persistence/SettingsKeys.h"
#include "persistence/SettingsReader.h"
#include "session/LinkSession.h"
#include "session/LogTableModel.h"
#include "session/UnsavedAtEnd.h"
#include "ui_UnitMain.h"

TFormMain* FormMain = nullptr;

namespace {

const QString CaptionUnfolded = QStringLiteral(">>");
const QString HintShowSettings = QStringLiteral("Show settings");
const QString HintHideSettings = QStringLiteral("Hide settings");
constexpr int SettingsWidthFolded = 34;
constexpr int SettingsWidthUnfolded = 750;
constexpr std::array<int, 10> LogColumnWidths{220, 80, 100, 120, 100, 120, 80, 80, 80, 280};

void SetPixelFont(QWidget* widget, int pixelSize, bool bold)
{
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    widget->setFont(font);
}

} // namespace

TFormMain::TFormMain(QWidget* parent, LinkSeams seams)
    : QMainWindow(parent), Form(std::make_unique<Ui::TFormMain>()), SessionSeams(std::move(seams))
{
    InitResources();
    Form->setupUi(this);
    SetupControls();
    ConnectHandlers();
    FormCreate();
}

TFormMain::~TFormMain()
{
    // Normally done when the window closed; the link ends before the window.
    Link->Terminate();
    Mqtt.reset(); // before the session it listens to
    Form->ListViewLog->setModel(nullptr); // the session's rows go before the view
}

LogTableModel& TFormMain::ListViewLogModel()
{
    return Link->LogRows();
}

void TFormMain::SetupControls()
{
    Ui::TFormMain& c = *Form;

    SetPixelFont(c.LabelScreen, 27, true);
    for (QWidget* key : {c.BitBtnStartStop, c.BitBtnMenu, c.BitBtnSet})
        SetPixelFont(key, 21, true);
    SetPixelFont(c.BitBtnToggleSettings, 16, true);
    SetPixelFont(c.GroupBoxSettings, 16, false);
    SetPixelFont(c.ButtonOutputPath, 16, true);
    SetPixelFont(c.GroupBoxLog, 16, false);
    SetPixelFont(c.ListViewLog, 16, false);
    for (QWidget* button : {c.ButtonConnectDisconnect, c.ButtonShowGraph, c.BitBtnHold, c.BitBtnInfo})
        SetPixelFont(button, 21, true);

    // The port field stays free text; its combo box's list offers the ports present.
    PortOffers = std::make_unique<PortChooser>(c.ComboPort, c.EditPort);

    // Set here: uic drops the carriage return of a hint written in the layout file.
    c.CheckBoxUseDgOrGr->setToolTip(
        QStringLiteral("Useful for the peristaltic model. \r\n"
                       "You have to restart the datalogger in order to take place "
                       "this change"));

    QPalette screen = c.LabelScreen->palette();
    screen.setColor(QPalette::Window, Qt::white);
    c.LabelScreen->setPalette(screen);

    // The key buttons may slide under the settings area on a narrow window, as they are anchored
    // to the left: without this the row of buttons would set the window's minimum width.
    c.PanelTopLeft->setMinimumWidth(1);
    c.SplitterBottom->setStretchFactor(0, 0);
    c.SplitterBottom->setStretchFactor(1, 1);
    c.SplitterBottom->setSizes({210, 294});
    c.SplitterBottom->handle(1)->setCursor(Qt::SizeVerCursor);
    // The log takes what the fill panel leaves.
    c.SplitterLog->setStretchFactor(0, 1);
    c.SplitterLog->setStretchFactor(1, 0);
    c.SplitterLog->setSizes({1, c.GroupBoxFills->minimumSizeHint().width()});

    // Panel 0 (the link status) keeps the width of its longest fixed text: a longer status (an error
    // message) is elided, whole in the tooltip and for screen readers, and never widens the window.
    // Panel 1 (the last line, new with every record) takes the remaining width.
    StatusPanelLink = new TextPanel(c.StatusBar, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    StatusPanelLink->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanelLink->setElideMode(Qt::ElideRight);
    StatusPanelLink->setText(QStringLiteral("Status"));
    int linkWidth = 220;
    for (const char* fixed : {"Status : DISCONNECT the device!", "Status : CONNECTION ERROR",
                              "Status : DEVICE LOST", "Status : DISCONNECTED", "Status : CONNECTED"})
        linkWidth =
            std::max(linkWidth, StatusPanelLink->fontMetrics().horizontalAdvance(QLatin1String(fixed)));
    StatusPanelLink->setFixedWidth(linkWidth);
    // A text panel's width does not follow its text, so the status bar would give it none.
    StatusPanelLink->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    c.StatusBar->addWidget(StatusPanelLink, 0);
    StatusPanelCode = new TextPanel(c.StatusBar, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    StatusPanelCode->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanelCode->setText(QStringLiteral("Code"));
    StatusPanelCode->setContentsMargins(2, 0, 2, 0);
    StatusPanelCode->setMinimumWidth(50);
    c.StatusBar->addWidget(StatusPanelCode, 1);
    StatusPanelMqtt = new TextPanel(c.StatusBar, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    StatusPanelMqtt->setElideMode(Qt::ElideRight);
    StatusPanelMqtt->setContentsMargins(2, 0, 2, 0);
    StatusPanelMqtt->setFixedWidth(std::max(linkWidth, 260));
    StatusPanelMqtt->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    c.StatusBar->addPermanentWidget(StatusPanelMqtt, 0);
}

void TFormMain::ConnectHandlers()
{
    Ui::TFormMain& c = *Form;
    connect(c.BitBtnToggleSettings, &QPushButton::clicked, this, &TFormMain::BitBtnToggleSettingsClick);
    connect(c.SpinEditFontSize, &QSpinBox::valueChanged, this, &TFormMain::SpinEditFontSizeChange);
    connect(c.ButtonShowGraph, &QPushButton::clicked, this, &TFormMain::ButtonShowGraphClick);
    connect(c.BitBtnInfo, &QPushButton::clicked, this, &TFormMain::BitBtnInfoClick);
    connect(c.ButtonOutputPath, &QPushButton::clicked, this, &TFormMain::ButtonOutputPathClick);
    // toggled also fires on programmatic changes, so loading the settings runs the enable rule.
    connect(c.CheckBoxEnableLogging, &QCheckBox::toggled, this, &TFormMain::CheckBoxEnableLoggingClick);
    connect(c.CheckBoxEnableGraph, &QCheckBox::toggled, this, &TFormMain::CheckBoxEnableLoggingClick);
    connect(c.ButtonConnectDisconnect, &QPushButton::clicked, this, &TFormMain::ButtonConnectDisconnectClick);
    connect(c.BitBtnStartStop, &QPushButton::clicked, this, &TFormMain::BitBtnStartStopClick);
    connect(c.BitBtnMenu, &QPushButton::clicked, this, &TFormMain::BitBtnMenuClick);
    connect(c.BitBtnHold, &QPushButton::clicked, this, &TFormMain::BitBtnHoldClick);
    // The Set key measures how long any mouse button holds it down; its click is not used.
    c.BitBtnSet->installEventFilter(this);
    connect(&TimerButtonDuration, &QTimer::timeout, this, &TFormMain::TimerButtonDurationTimer);
    connect(&PresentTimer, &QTimer::timeout, this, &TFormMain::PresentNow);
}

void TFormMain::ConnectSession()
{
    Ui::TFormMain& c = *Form;
    LinkSession* link = Link.get();
    // The log table shows the rows the session holds until they are saved.
    LogModel = &link->LogRows();
    c.ListViewLog->setModel(LogModel);
    auto* header = new LogHeaderView(c.ListViewLog);
    header->setSectionsClickable(true); // as the table's own header
    header->setHighlightSections(false);
    c.ListViewLog->setHorizontalHeader(header);
    c.ListViewLog->setItemDelegate(new LogItemDelegate(c.ListViewLog));
    c.ListViewLog->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    c.ListViewLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // While the rows held fit in the table (saves every few rows) the vertical bar stays as it was
    // through every batch, as the horizontal one does.
    c.ListViewLog->setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    c.ListViewLog->setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal));
    for (QScrollBar* bar : {c.ListViewLog->verticalScrollBar(), c.ListViewLog->horizontalScrollBar()}) {
        bar->setAttribute(Qt::WA_OpaquePaintEvent);
        bar->parentWidget()->setAttribute(Qt::WA_OpaquePaintEvent);
    }
    c.ListViewLog->horizontalHeader()->setStretchLastSection(false);
    for (size_t i = 0; i < LogColumnWidths.size(); ++i)
        c.ListViewLog->setColumnWidth(int(i), LogColumnWidths[i]);
    // The newest row stays in view.
    connect(LogModel, &LogTableModel::RowsShown, c.ListViewLog, &QAbstractItemView::scrollToBottom);
    connect(c.CheckBoxShowDetails, &QCheckBox::toggled, link, &LinkSession::SetShowDetails);
    connect(link, &LinkSession::LineShown, this, &TFormMain::ShowLine);
    connect(link, &LinkSession::DisplayDecided, this, &TFormMain::ShowDisplay);
    connect(link, &LinkSession::KeysDecided, this, &TFormMain::ApplyKeyDecision);
    connect(link, &LinkSession::KeysEnabled, this, &TFormMain::EnableKeys);
    connect(link, &LinkSession::RowLogged, this, &TFormMain::PresentLogRows);
    // What the records of a batch changed is shown once, at the batch's end, in the pass that
    // handled them.
    connect(link, &LinkSession::BatchHandled, this, &TFormMain::PresentBatch);
    connect(link, &LinkSession::StatusChanged, this, [this](const QString& text) { SetStatusPanelText(0, text); });
    connect(link, &LinkSession::Message, this, [](const QString& text) { ShowMessageLater(text); });
    connect(link, &LinkSession::ConnectionEnded, this, &TFormMain::ConnectionEnded);
    connect(link, &LinkSession::FillRegistered, this, &TFormMain::ShowFill);
    // The fill options reach the session from here on, also while connected.
    connect(c.EditBatch, &QLineEdit::editingFinished, this, &TFormMain::EditBatchChange);
    connect(c.CheckBoxTolerance, &QCheckBox::toggled, this, &TFormMain::ToleranceChange);
    connect(c.SpinEditToleranceBelow, &QSpinBox::valueChanged, this, &TFormMain::ToleranceChange);
    connect(c.SpinEditToleranceAbove, &QSpinBox::valueChanged, this, &TFormMain::ToleranceChange);
    connect(c.SpinEditNominal, &QSpinBox::valueChanged, this, &TFormMain::SpinEditNominalChange);
}

void TFormMain::FormCreate()
{
    // Numbers are formatted with "." whatever the user's locale.
    QLocale::setDefault(QLocale::c());

    // A settings file that cannot be used must not stop the start-up: the remaining steps run and
    // the operator is told once the window is on screen.
    try {
        LoadSettings(QString::fromLatin1(SettingsKeys::FileName));
    } catch (const IniError& error) {
        ReportSettingsNotLoaded(error.Message());
    }

    // The settings area starts hidden whatever the restored caption says.
    Form->GroupBoxSettings->hide();

    // The link starts as thJustCreated and reads from the first successful connect. Its unit stays
    // fixed for the whole run.
    Link = std::make_unique<LinkSession>(UseDgOrGr(), std::move(SessionSeams));
    Mqtt = std::make_unique<PublishingPanel>(*Link, *StatusPanelMqtt);
    ConnectSession();
    FillReport = std::make_unique<FillReportAction>(*Link, *Form->GroupBoxFills, UseDgOrGr(), this);
    Form->GroupBoxFills->SetUnit(UseDgOrGr());
    ApplyFillOptions();
    TimerButtonDuration.setInterval(1000);
    PresentTimer.setSingleShot(true);

    // The output directory defaults to the working directory.
    if (Form->EditOutputPath->text().isEmpty())
        Form->EditOutputPath->setText(QDir::currentPath() + u'/');
}

QString TFormMain::UseDgOrGr() const
{
    return Form->CheckBoxUseDgOrGr->isChecked() ? QStringLiteral("dg") : QStringLiteral("gr");
}

void TFormMain::SetStatusPanelText(int panel, const QString& text)
{
    if (panel == 0)
        StatusPanelLink->setText(text);
    else
        StatusPanelCode->setText(text);
}

QString TFormMain::StatusPanelText(int panel) const
{
    return panel == 0 ? StatusPanelLink->text() : StatusPanelCode->text();
}

void TFormMain::SetPanelTopLeftColour(PanelColour colour)
{
    // Most records repeat the colour: a new palette would repaint the whole panel each time.
    if (colour == PanelColour::Unchanged || colour == CurrentColour)
        return;
    CurrentColour = colour;
    switch (colour) {
    case PanelColour::Unchanged:
        return;
    case PanelColour::Red: {
        QPalette palette = Form->PanelTopLeft->palette();
        palette.setColor(QPalette::Window, Qt::red);
        Form->PanelTopLeft->setPalette(palette);
        return;
    }
    case PanelColour::Default:
        Form->PanelTopLeft->setPalette(QPalette());
        return;
    }
}

int TFormMain::SettingsWidth() const
{
    return Form->PanelTopRight->maximumWidth();
}

void TFormMain::SetSettingsWidth(int width)
{
    Form->PanelTopRight->setFixedWidth(std::clamp(width, 0, SettingsWidthUnfolded));
}

void TFormMain::LoadSettings(const QString& fileName)
{
    namespace K = SettingsKeys;
    Ui::TFormMain& c = *Form;
    SettingsReader ini(fileName);

    resize(ini.Read(K::FormWidth), height());
    resize(width(), ini.Read(K::FormHeight));
    move(x(), ini.Read(K::FormTop));
    move(ini.Read(K::FormLeft), y());
    c.BitBtnToggleSettings->setText(ini.Read(K::FormSettingsCaption));
    SetSettingsWidth(ini.Read(K::FormSettingsWidth));

    c.EditPort->setText(ini.Read(K::InterfacePort));
    c.SpinEditFontSize->setValue(ini.Read(K::FontSize));
    SpinEditFontSizeChange(); // also when the loaded value equals the layout's
    c.CheckBoxShowDetails->setChecked(ini.Read(K::ShowDetails));
    c.CheckBoxEnableLogging->setChecked(ini.Read(K::EnableLogging));
    c.CheckBoxEnableGraph->setChecked(ini.Read(K::EnableGraph));
    c.EditOutputPath->setText(ini.Read(K::OutputPath));
    c.SpinEditSaveEveryXEntries->setValue(ini.Read(K::SaveEveryXMs));
    c.CheckBoxUseDgOrGr->setChecked(ini.Read(K::UseDg));
    c.CheckBoxNewFileAtMidnight->setChecked(ini.Read(K::NewFileAtMidnight));
    c.EditBatch->setText(ini.Read(K::FillBatch));
    const int32_t below = ini.Read(K::FillToleranceBelow);
    const int32_t above = ini.Read(K::FillToleranceAbove);
    const bool tolerance = below >= 0;
    if (tolerance) {
        c.SpinEditToleranceBelow->setValue(below);
        c.SpinEditToleranceAbove->setValue(above >= 0 ? above : below);
    }
    c.CheckBoxTolerance->setChecked(tolerance);
    c.SpinEditNominal->setValue(ini.Read(K::FillNominal));
    // Loaded into a running window: the session and the panel take them at once.
    if (Link)
        ApplyFillOptions();

    if (!ini.Problems().isEmpty())
        throw IniError(ini.Problems().join(u'\n'));
}

void TFormMain::SaveSettings(const QString& fileName) const
{
    namespace K = SettingsKeys;
    const Ui::TFormMain& c = *Form;
    IniFile ini(fileName);

    ini.Write(K::FormWidth, width());
    ini.Write(K::FormHeight, height());
    ini.Write(K::FormTop, y());
    ini.Write(K::FormLeft, x());
    ini.Write(K::FormSettingsCaption, c.BitBtnToggleSettings->text());
    ini.Write(K::FormSettingsWidth, SettingsWidth());

    ini.Write(K::InterfacePort, c.EditPort->text());
    ini.Write(K::FontSize, c.SpinEditFontSize->value());
    ini.Write(K::ShowDetails, c.CheckBoxShowDetails->isChecked());
    ini.Write(K::EnableLogging, c.CheckBoxEnableLogging->isChecked());
    ini.Write(K::EnableGraph, c.CheckBoxEnableGraph->isChecked());
    ini.Write(K::OutputPath, c.EditOutputPath->text());
    ini.Write(K::SaveEveryXMs, c.SpinEditSaveEveryXEntries->value());
    ini.Write(K::UseDg, c.CheckBoxUseDgOrGr->isChecked());
    ini.WriteUnlessDefault(K::NewFileAtMidnight, c.CheckBoxNewFileAtMidnight->isChecked());
    ini.WriteUnlessDefault(K::FillBatch, c.EditBatch->text());
    const std::optional<FillTolerance> tolerance = FillToleranceSet();
    ini.WriteUnlessDefault(K::FillToleranceBelow, tolerance ? int32_t(tolerance->Below) : K::FillToleranceBelow.Default);
    ini.WriteUnlessDefault(K::FillToleranceAbove, tolerance ? int32_t(tolerance->Above) : K::FillToleranceAbove.Default);
    ini.WriteUnlessDefault(K::FillNominal, c.SpinEditNominal->value());

    ini.UpdateFile();
}

void TFormMain::BitBtnToggleSettingsClick()
{
    Ui::TFormMain& c = *Form;
    const int before = SettingsWidth();
    // The caption is the state: ">>" while unfolded, so a click folds.
    if (c.BitBtnToggleSettings->text() == CaptionUnfolded) {
        SetSettingsWidth(SettingsWidthFolded);
        c.BitBtnToggleSettings->setText(QStringLiteral("<<"));
        c.BitBtnToggleSettings->setToolTip(HintShowSettings);
        c.GroupBoxSettings->hide();
    } else {
        SetSettingsWidth(SettingsWidthUnfolded);
        c.BitBtnToggleSettings->setText(CaptionUnfolded);
        c.BitBtnToggleSettings->setToolTip(HintHideSettings);
        c.GroupBoxSettings->show();
    }
    FollowSettingsWidth(before);
}

void TFormMain::FollowSettingsWidth(int before)
{
    const int change = SettingsWidth() - before;
    if (isMaximized() || isFullScreen()) {
        SettingsGrowth = SettingsShift = 0;
        return;
    }
    if (change > 0) {
        const QRect frame = frameGeometry();
        const QRect widened = WindowGrowth::Widened(frame, screen()->availableGeometry(), change);
        SettingsGrowth = widened.width() - frame.width();
        SettingsShift = frame.left() - widened.left();
        move(widened.topLeft());
        resize(width() + SettingsGrowth, height());
    } else if (change < 0 && SettingsGrowth > 0) {
        resize(width() - SettingsGrowth, height());
        move(x() + SettingsShift, y());
        SettingsGrowth = SettingsShift = 0;
    }
}

void TFormMain::SpinEditFontSizeChange()
{
    QFont font = Form->LabelScreen->font();
    font.setPointSize(Form->SpinEditFontSize->value());
    Form->LabelScreen->setFont(font);
}

void TFormMain::ButtonShowGraphClick()
{
    if (!FormGraph)
        return;
    FormGraph->show();
    FormGraph->raise();
    FormGraph->activateWindow();
}

void TFormMain::BitBtnInfoClick()
{
    if (!FormAbout)
        return;
    FormAbout->show();
    FormAbout->raise();
    FormAbout->activateWindow();
}

void TFormMain::ButtonOutputPathClick()
{
    const QString directory = SelectDirectory(this, QStringLiteral("Select Ouput Directory"));
    if (!directory.isEmpty())
        Form->EditOutputPath->setText(directory);
}

void TFormMain::CheckBoxEnableLoggingClick()
{
    Ui::TFormMain& c = *Form;
    const bool logging = c.CheckBoxEnableLogging->isChecked();
    const bool directoryNeeded = logging || c.CheckBoxEnableGraph->isChecked();
    for (QWidget* control :
         {static_cast<QWidget*>(c.LabelOutputPath), static_cast<QWidget*>(c.LabelAutoSaveEveryX),
          static_cast<QWidget*>(c.SpinEditSaveEveryXEntries), static_cast<QWidget*>(c.LabelEntries),
          static_cast<QWidget*>(c.CheckBoxNewFileAtMidnight)})
        control->setEnabled(logging);
    // The chart bitmaps go to the output directory too.
    c.EditOutputPath->setEnabled(directoryNeeded);
    c.ButtonOutputPath->setEnabled(directoryNeeded);
}

bool TFormMain::FormCloseQuery()
{
    if (Link->Connected()) {
        SetStatusPanelText(0, QStringLiteral("Status : DISCONNECT the device!"));
        return false;
    }
    if (!SaveHeldRows())
        return false;
    Link->FinishLogWrites();
    return true;
}

bool TFormMain::SaveHeldRows()
{
    LogTableModel& table = Link->LogRows();
    while ((!table.Rows().empty() || Link->HeldFills() > 0) && !Link->SaveLogTo(Form->EditOutputPath->text())) {
        switch (AskUnsavedRows(table.Rows().size(), Link->SaveProblem(), Link->HeldFills())) {
        case UnsavedRowsChoice::Retry:
            break;
        case UnsavedRowsChoice::SaveElsewhere: {
            const QString directory =
                SelectDirectory(this, QStringLiteral("Select a directory for the unsaved log rows"));
            if (!directory.isEmpty())
                Link->SaveLogTo(directory);
            break;
        }
        case UnsavedRowsChoice::Discard:
            Link->DiscardHeldRows();
            return true;
        case UnsavedRowsChoice::Cancel:
            return false;
        }
    }
    return true;
}

void TFormMain::FormClose()
{
    // A settings file that cannot be written must not keep the program from ending.
    try {
        SaveSettings(QString::fromLatin1(SettingsKeys::FileName));
    } catch (const IniError& error) {
        ShowMessage(QStringLiteral("The settings were not saved.\n\n") + error.Message());
    }
    Link->Terminate();
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    Q_EMIT Closed();
}

void TFormMain::EndSession()
{
    // No one is left to answer a message box, and standard error (a terminal, a service's journal)
    // is the only place left to tell anything: every message goes there from now on.
    const auto tellStandardError = [](const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(text));
        std::fflush(stderr);
    };
    SetMessageHandler(tellStandardError);

    // A disconnect already asked for has its step on the way: it is waited for all the same.
    if (Link->Connected() && Form->ButtonConnectDisconnect->text() == QLatin1String("Disconnect"))
        ButtonConnectDisconnectClick();
    // The disconnect step runs from this thread's event loop, so the loop runs meanwhile;
    // the operator's input has no say any more. The step takes milliseconds; the bound keeps the
    // whole end well within the few seconds a session manager or service manager grants.
    constexpr int disconnectWait = 3000; // ms
    QDeadlineTimer deadline(disconnectWait);
    QTimer wake; // brings the loop back to look at the deadline
    wake.start(20);
    while (Link->Connected() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    wake.stop();

    // Rows a save could not write (at the disconnect or earlier) get one more save, without asking.
    const std::vector<LogRow::Row>& held = LogModel->Rows();
    if ((!held.empty() || Link->HeldFills() > 0) && !Link->SaveLogToCsv())
        for (const QString& line : UnsavedAtEndLines(held.size(), Link->HeldFills(), Link->SaveProblem()))
            tellStandardError(line);

    FormClose();
    // A disconnect step that did not come in time leaves the port open: it is let go of here.
    Link->ReleaseConnection();
    hide();
    Q_EMIT Closed();
}

// ---- Link ------------------------------------------------------------------------------------

bool TFormMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Form->BitBtnSet) {
        // A disabled button still passes its mouse events through here: it must not react. The
        // second press of a quick double tap arrives as a double click: it is a press all the same.
        const bool press =
            event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        if (press && Form->BitBtnSet->isEnabled())
            BitBtnSetMouseDown();
        else if (event->type() == QEvent::MouseButtonRelease && TimerButtonDuration.isActive())
            BitBtnSetMouseUp();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormMain::ButtonConnectDisconnectClick()
{
    Ui::TFormMain& c = *Form;
    const QString caption = c.ButtonConnectDisconnect->text();
    if (caption == QLatin1String("Connect")) {
        // The previous connection's disconnect step has not run yet: its port is still open.
        if (Link->Connected())
            return;
        // The new connection gets a new file: rows the last one could not save go first.
        if (!SaveHeldRows())
            return;
        const LinkSession::ConnectResult result = Link->Connect(ConnectionOptions());
        if (result.Outcome != LinkSession::ConnectOutcome::Connected) {
            ShowMessage(result.Message);
            return;
        }
        c.ButtonConnectDisconnect->setText(QStringLiteral("Disconnect"));
        SetLinkControls(true);
        FillReport->ConnectionStarted(ConnectionOptions(), Link->ConnectStamp());
        // The log runs whatever the broker does: a publisher that cannot start is told, no more.
        if (const QString error = Mqtt->Connected(c.EditPort->text()); !error.isEmpty())
            ShowMessage(QStringLiteral("Records are logged but not published over MQTT.\n\n") + error);
    } else if (caption == QLatin1String("Disconnect")) {
        Link->Disconnect();
        c.ButtonConnectDisconnect->setText(QStringLiteral("Connect"));
        c.BitBtnStartStop->setText(QStringLiteral("Start"));
        SetLinkControls(false);
        ScreenPending = false; // a display still on its way must not come back
        c.LabelScreen->setText(QString());
    }
}

LinkOptions TFormMain::ConnectionOptions() const
{
    const Ui::TFormMain& c = *Form;
    LinkOptions options;
    options.PortName = c.EditPort->text();
    options.Logging = c.CheckBoxEnableLogging->isChecked();
    options.OutputDirectory = c.EditOutputPath->text();
    options.AutosaveCount = c.SpinEditSaveEveryXEntries->value();
    options.NewFileAtMidnight = c.CheckBoxNewFileAtMidnight->isChecked();
    options.Graph = c.CheckBoxEnableGraph->isChecked();
    options.ShowDetails = c.CheckBoxShowDetails->isChecked();
    options.Batch = c.EditBatch->text();
    options.Tolerance = FillToleranceSet();
    return options;
}

void TFormMain::SetLinkControls(bool connected)
{
    Ui::TFormMain& c = *Form;
    c.ComboPort->setEnabled(!connected); // with its field and its list
    c.GroupBoxLogAndGraph->setEnabled(!connected);
    c.BitBtnStartStop->setEnabled(connected);
    c.BitBtnMenu->setEnabled(connected);
    c.BitBtnSet->setEnabled(connected);
    c.BitBtnHold->setEnabled(connected && c.CheckBoxEnableLogging->isChecked());
    c.ButtonShowGraph->setEnabled(connected && c.CheckBoxEnableGraph->isChecked());
}

void TFormMain::ShowLine(const QByteArray& line, bool valid)
{
    PresentCode(QStringLiteral("Code : ") + QString::fromLatin1(line) +
                (valid ? QStringLiteral(" [valid]") : QStringLiteral(" [invalid]")));
}

void TFormMain::ShowDisplay(const DisplayDecision& decision)
{
    PresentScreen(decision.Caption);
    SetPanelTopLeftColour(decision.Colour);
}

void TFormMain::ApplyKeyDecision(const KeyButtonDecision& decision)
{
    if (decision.StartStopCaption)
        Form->BitBtnStartStop->setText(*decision.StartStopCaption);
    if (decision.Enabled)
        EnableKeys(*decision.Enabled);
    SetPanelTopLeftColour(decision.Colour);
}

void TFormMain::EnableKeys(const KeyButtonStates& states)
{
    Form->BitBtnStartStop->setEnabled(states.StartStop);
    Form->BitBtnMenu->setEnabled(states.Menu);
    Form->BitBtnSet->setEnabled(states.Set);
}

void TFormMain::ConnectionEnded()
{
    // A refresh turn that ran after the Disconnect click may have enabled them again.
    for (QPushButton* key : {Form->BitBtnStartStop, Form->BitBtnMenu, Form->BitBtnSet, Form->BitBtnHold})
        key->setEnabled(false);
}

void TFormMain::PresentCode(const QString& text)
{
    PendingCode = text;
    CodePending = true;
    SchedulePresent();
}

void TFormMain::PresentScreen(const QString& caption)
{
    PendingScreen = caption;
    ScreenPending = true;
    SchedulePresent();
}

void TFormMain::PresentLogRows()
{
    SchedulePresent();
}

void TFormMain::SchedulePresent()
{
    // The batch's end presents; the timer only catches up should none follow.
    if (!PresentTimer.isActive())
        PresentTimer.start(int(MinPresentGap) + PresentCatchUp);
}

void TFormMain::PresentBatch()
{
    const int64_t now = PresentationSlots::NowMs();
    if (now - LastPresentMs >= MinPresentGap) {
        PresentNow();
        return;
    }
    PresentTimer.start(int(LastPresentMs + MinPresentGap - now) + PresentCatchUp);
}

void TFormMain::PresentNow()
{
    PresentTimer.stop();
    LastPresentMs = PresentationSlots::NowMs();
    if (CodePending)
        SetStatusPanelText(1, PendingCode);
    if (ScreenPending)
        Form->LabelScreen->setText(PendingScreen);
    CodePending = ScreenPending = false;
    LogModel->ShowPendingRows();
}

void TFormMain::BitBtnStartStopClick()
{
    Link->PressKey(MachineProtocol::KeyStart);
}

void TFormMain::BitBtnMenuClick()
{
    Link->PressKey(MachineProtocol::KeyMenu);
}

void TFormMain::BitBtnSetMouseDown()
{
    SetPressTicks = 0;
    TimerButtonDuration.start();
}

void TFormMain::TimerButtonDurationTimer()
{
    ++SetPressTicks;
}

void TFormMain::BitBtnSetMouseUp()
{
    TimerButtonDuration.stop();
    // Held through the third tick (about three seconds) is a long press.
    Link->PressKey(SetPressTicks > 2 ? MachineProtocol::KeySetLong : MachineProtocol::KeySetShort);
}

void TFormMain::BitBtnHoldClick()
{
    Link->MarkHold();
}

// ---- Fills -----------------------------------------------------------------------------------

void TFormMain::ShowFill(const RegisteredFill& fill)
{
    Form->GroupBoxFills->AddFill(fill.Fill);
}

void TFormMain::ApplyFillOptions()
{
    EditBatchChange();
    ToleranceChange();
    SpinEditNominalChange();
}

void TFormMain::EditBatchChange()
{
    const QString batch = Form->EditBatch->text();
    if (batch == Form->GroupBoxFills->BatchName())
        return;
    Link->SetFillBatch(batch);
    Form->GroupBoxFills->StartBatch(batch);
}

std::optional<FillTolerance> TFormMain::FillToleranceSet() const
{
    const Ui::TFormMain& c = *Form;
    if (!c.CheckBoxTolerance->isChecked())
        return std::nullopt;
    return FillTolerance{c.SpinEditToleranceBelow->value(), c.SpinEditToleranceAbove->value()};
}

void TFormMain::ToleranceChange()
{
    Ui::TFormMain& c = *Form;
    const bool set = c.CheckBoxTolerance->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(c.LabelToleranceBelow), static_cast<QWidget*>(c.SpinEditToleranceBelow),
                             static_cast<QWidget*>(c.LabelToleranceAbove), static_cast<QWidget*>(c.SpinEditToleranceAbove)})
        control->setEnabled(set);
    Link->SetFillTolerance(FillToleranceSet());
}

void TFormMain::SpinEditNominalChange()
{
    const int nominal = Form->SpinEditNominal->value();
    Form->GroupBoxFills->SetNominal(nominal > 0 ? std::optional<int64_t>(nominal) : std::nullopt);
}
