#include "publish/TlsContext.h"

#include <arpa/inet.h>

#include <QStringList>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

bool IsIpAddress(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

QString LastOpenSslError()
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = ERR_reason_error_string(code);
    return reason ? QString::fromUtf8(reason) : QStringLiteral("unknown error");
}

QString AddressText(const ASN1_OCTET_STRING* ip)
{
    char text[INET6_ADDRSTRLEN] = {};
    const int family = ip->length == 4 ? AF_INET : ip->length == 16 ? AF_INET6 : -1;
    if (family < 0 || !inet_ntop(family, ip->data, text, sizeof text))
        return QStringLiteral("(an address of %1 bytes)").arg(ip->length);
    return QString::fromLatin1(text);
}

// The names a certificate is for: its subject alternative names, else its common name.
QStringList NamesOf(X509* certificate)
{
    QStringList names;
    auto* alternatives =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
        if (name->type == GEN_DNS)
            names << QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                       ASN1_STRING_length(name->d.dNSName));
        else if (name->type == GEN_IPADD)
            names << AddressText(name->d.iPAddress);
    }
    GENERAL_NAMES_free(alternatives);
    if (names.isEmpty()) {
        char common[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common, sizeof common) > 0)
            names << QString::fromUtf8(common);
    }
    return names;
}

} // namespace

TlsContext::TlsContext(const std::string& host, const QString& caFile) : Host(host)
{
    Ctx = SSL_CTX_new(TLS_client_method());
    if (!Ctx) {
        Setup = QStringLiteral("TLS cannot be set up: ") + LastOpenSslError();
        return;
    }
    SSL_CTX_set_options(Ctx, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_COMPRESSION);
    const int loaded = caFile.isEmpty() ? SSL_CTX_set_default_verify_paths(Ctx)
                                        : SSL_CTX_load_verify_file(Ctx, caFile.toLocal8Bit().constData());
    if (loaded != 1) {
        Setup = caFile.isEmpty() ? QStringLiteral("the system's certificates cannot be read: ") + LastOpenSslError()
                                 : QStringLiteral("the CA file \"%1\" holds no certificate that can be used: %2")
                                       .arg(caFile, LastOpenSslError());
        SSL_CTX_free(Ctx);
        Ctx = nullptr;
        return;
    }
    // The host of the URL is what the certificate must name, as a DNS name or as an IP address.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(Ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IsIpAddress(Host))
        X509_VERIFY_PARAM_set1_ip_asc(param, Host.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, Host.c_str(), Host.size());
    SSL_CTX_set_app_data(Ctx, this);
    SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER, &TlsContext::OnVerify);
    SSL_CTX_set_msg_callback(Ctx, &TlsContext::OnMessage);
}

TlsContext::~TlsContext()
{
    if (Ctx)
        SSL_CTX_free(Ctx);
}

int TlsContext::OnVerify(int preverifyOk, X509_STORE_CTX* store)
{
    if (preverifyOk == 1)
        return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (auto* self = ssl ? static_cast<TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr)
        self->Reject(store);
    return 0;
}

void TlsContext::OnMessage(int writing, int, int contentType, const void*, size_t, SSL* ssl, void*)
{
    if (contentType != SSL3_RT_HANDSHAKE)
        return;
    if (auto* self = static_cast<TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))) {
        if (writing)
            self->HelloSent = true;
        else
            self->Answered = true;
    }
}

void TlsContext::Reject(X509_STORE_CTX* store)
{
    if (Rejection)
        return; // the first reason is the one that ended the handshake
    const int error = X509_STORE_CTX_get_error(store);
    if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        X509* certificate = X509_STORE_CTX_get_current_cert(store);
        const QStringList names = certificate ? NamesOf(certificate) : QStringList();
        Rejection = QStringLiteral("the broker's certificate is for %1, not for %2")
                        .arg(names.isEmpty() ? QStringLiteral("no name") : names.join(QStringLiteral(", ")),
                             QString::fromStdString(Host));
        return;
    }
    Rejection = QStringLiteral("the broker's certificate is not accepted: %1")
                    .arg(QString::fromUtf8(X509_verify_cert_error_string(error)));
}
