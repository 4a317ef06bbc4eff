#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "platform/child_process.h"
#include "platform/mysql_connection.h"

namespace tervalo {

// How a MariaDB client program reaches its server, beyond the settings' host, port and user.
struct ClientRoute {
    QString socket;           // the server's local socket, when known
    bool socketOnly = false;  // a server reached only through socket (one without networking)
    bool ownServer = false;   // a server of our own: the machine's option files do not apply
};

// The start of a MariaDB client's argument vector (mysql, mysqldump), before its own options:
// program; then "--defaults-extra-file=" + optionFile when optionFile is not empty (the clients
// honour it only in first place), or "--no-defaults" for route.ownServer; then the connection, each
// value one "--name=value" argument exactly as given: "--host=", "--port=", "--user=", and for host
// "localhost" "--protocol=socket" and "--socket=" when the socket is known; for route.socketOnly
// "--protocol=socket", "--socket=", "--user=". No command interpreter reads it, and the password
// is never in it.
QStringList clientArguments(const QString& program, const ConnectionSettings& settings,
                            const QString& optionFile, const ClientRoute& route = {});

// The one way a MariaDB client program (mysql, mysqldump, the binary log tool) is started:
// arguments(withOptionFile) makes its argument vector, program first; when password is not empty
// it reaches the client in an option file on a descriptor of the child's own (optionFilePath()),
// never on its command line; a password that no option file could carry (a NUL) is refused.
// Throws Failure "Não foi possível iniciar o <program>: ..." when the client does not start.
void startClient(ChildProcess& child, const QString& program, const QString& password,
                 const std::function<QStringList(bool withOptionFile)>& arguments, ChildOptions options = {});

}  // namespace tervalo
