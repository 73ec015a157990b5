#include "publish/TlsProbe.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

bool WaitFor(int socket, short events, Clock::time_point deadline)
{
    pollfd fd{socket, events, 0};
    int ready;
    do
        ready = poll(&fd, 1, MillisecondsLeft(deadline));
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// A connected non-blocking socket to host:port, or -1.
int Connect(const std::string& host, int port, Clock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int connected = -1;
    for (const addrinfo* address = found; address && connected < 0; address = address->ai_next) {
        const int socket = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    address->ai_protocol);
        if (socket < 0)
            continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (connect(socket, address->ai_addr, address->ai_addrlen) == 0 ||
            (errno == EINPROGRESS && WaitFor(socket, POLLOUT, deadline) &&
             getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0))
            connected = socket;
        else
            close(socket);
    }
    freeaddrinfo(found);
    return connected;
}

void OnMessage(int writing, int, int contentType, const void* bytes, size_t length, SSL*, void* answered)
{
    if (!writing && contentType == SSL3_RT_HANDSHAKE && length > 0 &&
        static_cast<const unsigned char*>(bytes)[0] == SSL3_MT_SERVER_HELLO)
        *static_cast<bool*>(answered) = true;
}

} // namespace

bool TlsProbe::AnswersTls(const std::string& host, int port, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    const int socket = Connect(host, port, deadline);
    if (socket < 0)
        return false;
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(ctx ? SSL_new(ctx.get()) : nullptr, &SSL_free);
    bool answered = false;
    if (ssl && SSL_set_fd(ssl.get(), socket) == 1) {
        SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
        SSL_set_msg_callback(ssl.get(), &OnMessage);
        SSL_set_msg_callback_arg(ssl.get(), &answered);
        SSL_set_connect_state(ssl.get());
        while (!answered) {
            const int result = SSL_do_handshake(ssl.get());
            if (result == 1)
                break;
            const int error = SSL_get_error(ssl.get(), result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                break;
            if (!WaitFor(socket, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                break;
        }
    }
    // The probe's failures are its answer: they must not reach whoever reads OpenSSL's errors next.
    ERR_clear_error();
    close(socket);
    return answered;
}
