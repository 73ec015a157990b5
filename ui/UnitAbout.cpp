/*
 * Shows a small fixed-size tool window with version, credits and links, and opens the maker's
 * pages in the browser. The constructor builds the controls first, then styles them, connects the
 * buttons and fills the text, since each later step uses widgets that setupUi created. Buttons
 * arrive through signals and the logo through an event filter, but both end in a click handler
 * that passes one of the page constants to TOpenLink.
 */
#include "UnitAbout.h"

#include <QEvent>
#include <QFont>
#include <QMouseEvent>

#include "OpenLink.h"
#include "Resources.h"
#include "ui_UnitAbout.h"

// Null until the code that creates the window assigns it; the constructor does not.
TFormAbout* FormAbout = nullptr;

const QString TFormAbout::MakerSite = QStringLiteral("https://keldane.example/");
const QString TFormAbout::MakerHost = QStringLiteral("keldane.example");
// Must stay above the two pages below: statics in one source file are initialised in order, and
// those two are built from this one.
const QString TFormAbout::OfficialPage = QStringLiteral("https://keldane.example/pourvex-datalogger");
const QString TFormAbout::DocumentationPage =
    TFormAbout::OfficialPage + QStringLiteral("?page=Documentation");
const QString TFormAbout::DownloadPage = TFormAbout::OfficialPage + QStringLiteral("?page=Download");

TFormAbout::TFormAbout(QWidget* parent) : QWidget(parent), Form(std::make_unique<Ui::TFormAbout>())
{
    InitResources();
    Form->setupUi(this);
    SetupControls();
    ConnectHandlers();
    FormCreate();
}

// Defined here because unique_ptr needs the complete Ui::TFormAbout to delete it, and the header
// only declares that type.
TFormAbout::~TFormAbout() = default;

void TFormAbout::SetupControls()
{
    setWindowFlags(Qt::Tool);
    setFixedSize(547, 231);

    // The version comes from the project's one definition of it (CMakeLists.txt).
    Form->LabelHeader->setText(QStringLiteral("Pourvex Data Logger v. " POURVEX_VERSION));
    QFont header = Form->LabelHeader->font();
    header.setPixelSize(16);
    header.setBold(true);
    Form->LabelHeader->setFont(header);

    Form->ImageKeldaneLogo->setToolTip(MakerSite);
    // Without this filter the logo's mouse events never reach eventFilter.
    Form->ImageKeldaneLogo->installEventFilter(this);
}

void TFormAbout::ConnectHandlers()
{
    connect(Form->BitBtnOfficialPage, &QPushButton::clicked, this, &TFormAbout::BitBtnOfficialPageClick);
    connect(Form->BitBtnDocumentation, &QPushButton::clicked, this, &TFormAbout::BitBtnDocumentationClick);
    connect(Form->BitBtnDownloadLatestVersion, &QPushButton::clicked, this,
            &TFormAbout::BitBtnDownloadLatestVersionClick);
}

void TFormAbout::FormCreate()
{
    QPlainTextEdit* memo = Form->MemoInfo;
    memo->clear();
    const QString lines[] = {
        QStringLiteral("A data logger & computer pilot utility for Pourvex"),
        QStringLiteral("For more informations visit : "),
        MakerHost,
        QString(47, u'-'),
        QStringLiteral("Special thanks to : "),
        QStringLiteral("GCC, the GNU Compiler Collection -> https://gcc.gnu.org/"),
        QStringLiteral("Qt Designer / Qt Creator -> https://www.qt.io/product/development-tools"),
        QStringLiteral("Debian GNU/Linux -> https://www.debian.org/"),
        QStringLiteral("Qt Serial Port -> https://doc.qt.io/qt-6/qtserialport-index.html"),
        QStringLiteral("dpkg, the Debian package manager -> https://wiki.debian.org/Teams/Dpkg"),
        QStringLiteral("Pourvex icon set, drawn by Keldane -> https://keldane.example/pourvex-datalogger"),
    };
    for (const QString& line : lines)
        memo->appendPlainText(line);
    // Puts the cursor back at the top, so the memo shows its first line rather than its last.
    memo->moveCursor(QTextCursor::Start);
}

bool TFormAbout::eventFilter(QObject* watched, QEvent* event)
{
    // The logo is a picture, not a button: a left click on it opens the maker's site.
    if (watched == Form->ImageKeldaneLogo && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ImageKeldaneLogoClick();
        // True ends the event here; other events and other mouse buttons go on to the logo as
        // usual.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFormAbout::ImageKeldaneLogoClick()
{
    // effectiveWinId, unlike winId, does not force a native window into being.
    TOpenLink::OpenInBrowser(effectiveWinId(), MakerSite);
}

void TFormAbout::BitBtnOfficialPageClick()
{
    TOpenLink::OpenInBrowser(effectiveWinId(), OfficialPage);
}

void TFormAbout::BitBtnDocumentationClick()
{
    TOpenLink::OpenInBrowser(effectiveWinId(), DocumentationPage);
}

void TFormAbout::BitBtnDownloadLatestVersionClick()
{
    TOpenLink::OpenInBrowser(effectiveWinId(), DownloadPage);
}
