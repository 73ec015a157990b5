#include "collect/dashboard/DashboardOptions.h"

namespace {

std::optional<quint16> PortOf(const QString& text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 65535 || text.startsWith(u'+'))
        return std::nullopt;
    return static_cast<quint16>(port);
}

} // namespace

std::optional<DashboardOptions> DashboardOptions::Make(const QString& listen, const QString& certificateFile,
                                                       const QString& keyFile, const QString& passwordFile,
                                                       QString& why)
{
    DashboardOptions options;
    options.CertificateFile = certificateFile;
    options.KeyFile = keyFile;
    options.PasswordFile = passwordFile;

    const qsizetype colon = listen.lastIndexOf(u':');
    const QString portText = colon < 0 ? listen : listen.mid(colon + 1);
    QString addressText = colon < 0 ? QString() : listen.left(colon);
    const std::optional<quint16> port = PortOf(portText);
    if (!port) {
        why = QStringLiteral("--http takes [ADDRESS:]PORT with a port from 1 to 65535, not \"%1\"").arg(listen);
        return std::nullopt;
    }
    options.Port = *port;
    if (colon < 0) {
        options.Address = QHostAddress(QHostAddress::LocalHost);
    } else {
        // An IPv6 address stands in brackets: [::1]:8080.
        if (addressText.startsWith(u'[') && addressText.endsWith(u']'))
            addressText = addressText.mid(1, addressText.size() - 2);
        else if (addressText.contains(u':'))
            addressText.clear();
        if (addressText.isEmpty() || !options.Address.setAddress(addressText)) {
            why = QStringLiteral("--http needs an IP address before the port (an IPv6 one in brackets), "
                                 "not \"%1\"")
                      .arg(listen);
            return std::nullopt;
        }
    }

    if (certificateFile.isEmpty() != keyFile.isEmpty()) {
        why = QStringLiteral("--http-cert and --http-key go together");
        return std::nullopt;
    }
    if (!options.Address.isLoopback() && (!options.Tls() || passwordFile.isEmpty())) {
        why = QStringLiteral("The dashboard listens on %1, beyond this computer: give it --http-cert, "
                             "--http-key and --http-password-file, or a bare port to keep it on the "
                             "loopback address")
                  .arg(options.Address.toString());
        return std::nullopt;
    }
    return options;
}
