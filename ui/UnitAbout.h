#pragma once

#include <memory>

#include <QString>
#include <QWidget>

namespace Ui {
class TFormAbout;
}

// The product, its maker, the credits and four links to the maker's pages.
class TFormAbout : public QWidget
{
    Q_OBJECT

public:
    explicit TFormAbout(QWidget* parent = nullptr);
    ~TFormAbout() override;

    Ui::TFormAbout& Controls() { return *Form; }

    static const QString MakerSite;
    static const QString MakerHost;
    static const QString OfficialPage;
    static const QString DocumentationPage;
    static const QString DownloadPage;

    // Handlers of the window's controls.
    void ImageKeldaneLogoClick();
    void BitBtnOfficialPageClick();
    void BitBtnDocumentationClick();
    void BitBtnDownloadLatestVersionClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupControls();
    void ConnectHandlers();
    void FormCreate();

    std::unique_ptr<Ui::TFormAbout> Form;
};

extern TFormAbout* FormAbout;
