#pragma once

#include <chrono>
#include <string>

// Asks a port whether it speaks TLS: the answer to a TLS hello, sent on a connection of its own.
// A broker's TLS listener closes a plain MQTT connection without a word, as an overloaded or
// misconfigured broker may; only its answer to a hello tells the two apart. Nothing is verified
// and nothing is sent past the hello: no name, no password.
class TlsProbe
{
public:
    // True when the server at host:port answers a TLS hello with its own within the time; false when
    // it cannot be reached, closes, answers otherwise or not in time. Blocks for at most timeout.
    static bool AnswersTls(const std::string& host, int port, std::chrono::milliseconds timeout);
};
