#pragma once

#include <map>
#include <optional>

#include <QByteArray>
#include <QString>

// HTTP basic authentication against a password file of user:hash lines (blank lines and lines that
// start with '#' aside). The hashes are crypt(3)'s, of a scheme made for passwords: yescrypt ($y$,
// `mkpasswd`'s default), SHA-512-crypt ($6$, `openssl passwd -6`), SHA-256-crypt ($5$) or bcrypt ($2b$).
// The file holds no password, so it may be read by whoever runs the collector; the password itself
// never stands on a command line.
class BasicAuth
{
public:
    // The file's users; none, with why set, when the file cannot be read, a line is not user:hash or
    // a hash is of another scheme.
    static std::optional<BasicAuth> Load(const QString& path, QString& why);
    static std::optional<BasicAuth> Parse(const QByteArray& text, QString& why);

    // Whether an Authorization header's value names a user of the file with the right password. An
    // unknown user costs a hash as well, and hashes are compared in constant time, so the time a
    // refusal takes tells nothing.
    bool Accepts(const QByteArray& authorization) const;

    // The WWW-Authenticate header of a refusal.
    static QByteArray Challenge();

private:
    std::map<QByteArray, QByteArray> Hashes; // user -> hash
};
