#include "collect/dashboard/BasicAuth.h"

#include <crypt.h>

#include <memory>

#include <QFile>

#include <openssl/crypto.h>

namespace {

bool OfKnownScheme(const QByteArray& hash)
{
    for (const char* prefix : {"$y$", "$6$", "$5$", "$2b$", "$2y$"}) {
        if (hash.startsWith(prefix))
            return true;
    }
    return false;
}

// The hash of password under the setting (scheme, parameters and salt) of hash; empty if it fails.
QByteArray Hash(const QByteArray& password, const QByteArray& setting)
{
    auto data = std::make_unique<crypt_data>(); // about 32 KB: not on the stack
    const char* result = crypt_rn(password.constData(), setting.constData(), data.get(), sizeof(crypt_data));
    if (!result || result[0] == '*')
        return {};
    return QByteArray(result);
}

// Stands for an unknown user, so that a refusal takes the time of a real check.
const QByteArray UnknownUserHash =
    QByteArrayLiteral("$6$pourvexunknown$pL7PTGsprLg81v16SZmEcWNx9Ld8FDIuwAobv.5uwFWt0qhMQKUmjAl9Pyxpa47wqaeG7KsG3oLDPXWETODmK0");

} // namespace

std::optional<BasicAuth> BasicAuth::Load(const QString& path, QString& why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("Cannot read the password file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    std::optional<BasicAuth> auth = Parse(file.readAll(), why);
    if (!auth)
        why = QStringLiteral("The password file %1: %2").arg(path, why);
    return auth;
}

std::optional<BasicAuth> BasicAuth::Parse(const QByteArray& text, QString& why)
{
    BasicAuth auth;
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype colon = line.indexOf(':');
        const QByteArray user = line.left(colon);
        const QByteArray hash = line.mid(colon + 1);
        if (colon <= 0 || !OfKnownScheme(hash)) {
            why = QStringLiteral("line %1 is not user:hash with a yescrypt, SHA-512-crypt, SHA-256-crypt or "
                                 "bcrypt hash")
                      .arg(number);
            return std::nullopt;
        }
        auth.Hashes[user] = hash;
    }
    if (auth.Hashes.empty()) {
        why = QStringLiteral("it names no user");
        return std::nullopt;
    }
    return auth;
}

bool BasicAuth::Accepts(const QByteArray& authorization) const
{
    const QByteArray scheme = QByteArrayLiteral("Basic ");
    if (!authorization.startsWith(scheme))
        return false;
    const QByteArray::FromBase64Result result = QByteArray::fromBase64Encoding(
        authorization.mid(scheme.size()).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    const QByteArray& decoded = result.decoded;
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray user = decoded.left(colon);
    const QByteArray password = decoded.mid(colon + 1);
    if (password.contains('\0'))
        return false;

    const auto found = Hashes.find(user);
    const QByteArray& stored = found != Hashes.end() ? found->second : UnknownUserHash;
    const QByteArray hash = Hash(password, stored);
    const bool same = hash.size() == stored.size() &&
                      CRYPTO_memcmp(hash.constData(), stored.constData(), static_cast<size_t>(stored.size())) == 0;
    return same && found != Hashes.end();
}

QByteArray BasicAuth::Challenge()
{
    return QByteArrayLiteral("Basic realm=\"Pourvex plant dashboard\", charset=\"UTF-8\"");
}
