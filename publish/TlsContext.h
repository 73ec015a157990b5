#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <QString>

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_ctx_st;

// The TLS settings of one MQTT client, handed to every connection it makes: the broker's
// certificate must chain to the given certificates (or the system's) and name the host of the URL.
// OpenSSL itself checks both, and the first reason it rejects a certificate for is kept, so the
// operator reads "certificate has expired" or the names the certificate holds instead of a bare
// "TLS error". Used on one thread: the client's, where OpenSSL verifies during its handshake.
class TlsContext
{
public:
    // host: a DNS name or an IP address, as in the URL; caFile: PEM certificates, empty for the
    // system's.
    TlsContext(const std::string& host, const QString& caFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Why the settings cannot be used (a CA file that holds no certificate), or none.
    const std::optional<QString>& SetupProblem() const { return Setup; }
    // OpenSSL's context, for libmosquitto (which takes a reference of its own); null after a setup
    // problem.
    ssl_ctx_st* Handle() const { return Ctx; }

    // Forgets the last connection's handshake: called before each connection.
    void Clear()
    {
        Rejection.reset();
        HelloSent = false;
        Answered = false;
    }
    // Why the broker's certificate was rejected on the last connection, for the operator, or none.
    const std::optional<QString>& Rejected() const { return Rejection; }
    // The last connection sent its TLS hello and the other side closed without a TLS answer, as a
    // plain MQTT listener does.
    bool HelloUnanswered() const { return HelloSent && !Answered; }

private:
    static int OnVerify(int preverifyOk, x509_store_ctx_st* store);
    static void OnMessage(int writing, int version, int contentType, const void* bytes, size_t length,
                          ssl_st* ssl, void* arg);
    void Reject(x509_store_ctx_st* store);

    const std::string Host;
    ssl_ctx_st* Ctx = nullptr;
    std::optional<QString> Setup;
    std::optional<QString> Rejection;
    bool HelloSent = false;
    bool Answered = false;
};
