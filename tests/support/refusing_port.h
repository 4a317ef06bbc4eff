/*
 * Reserves a loopback TCP port on which no connection is ever accepted, so a client pointed at it
 * is refused. The constructor binds the socket and reads back the port number the kernel assigned.
 * The socket stays open until destruction, so the number stays taken.
 */
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

namespace tervalo::test {

// A local port that refuses connections: bound, so nobody else takes it, but never listening.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The address is zero-initialised, so sin_port is 0 and bind lets the kernel pick a free
        // port, which getsockname then reports.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot reserve a local port";
            // port_ stays 0 here; ADD_FAILURE marks the test failed but lets it carry on.
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }
    // A ticket endpoint on it.
    QString url() const { return QStringLiteral("https://127.0.0.1:%1/v1/gravaChamado.php").arg(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tervalo::test
