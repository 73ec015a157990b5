#pragma once

#include <optional>

#include <QHostAddress>
#include <QString>

// Where the dashboard listens and how it guards itself, from the collector's command line:
// --http [ADDRESS:]PORT, --http-cert FILE, --http-key FILE, --http-password-file FILE.
struct DashboardOptions
{
    QHostAddress Address;
    quint16 Port = 0;
    QString CertificateFile; // PEM; with KeyFile, the page is served over TLS only
    QString KeyFile;
    QString PasswordFile; // user:hash lines; with it, every request must log in

    // A bare port listens on the loopback address only. Any other address must be named, and then
    // the page goes out over TLS and asks for a password: a plant's network must not read the
    // machines' state unasked, nor see a password go by in clear.
    // None, with why set, when the options do not hold together.
    static std::optional<DashboardOptions> Make(const QString& listen, const QString& certificateFile,
                                                const QString& keyFile, const QString& passwordFile,
                                                QString& why);

    bool Tls() const { return !CertificateFile.isEmpty(); }
};
