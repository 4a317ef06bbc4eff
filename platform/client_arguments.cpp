#include "platform/client_arguments.h"

#include "platform/failure.h"
#include "platform/option_file.h"

namespace tervalo {

QStringList clientArguments(const QString& program, const ConnectionSettings& settings,
                            const QString& optionFile, const ClientRoute& route) {
    QStringList arguments{program};
    if (!optionFile.isEmpty())
        arguments << QStringLiteral("--defaults-extra-file=") + optionFile;
    else if (route.ownServer)
        arguments << QStringLiteral("--no-defaults");
    const QString protocol = QStringLiteral("--protocol=socket");
    const QString socket = QStringLiteral("--socket=") + route.socket;
    const QString user = QStringLiteral("--user=") + settings.user;
    if (route.socketOnly) return arguments << protocol << socket << user;
    arguments << QStringLiteral("--host=") + settings.host << QStringLiteral("--port=%1").arg(settings.port)
              << user;
    // The client library reaches "localhost" through the local socket, as the program's own
    // connection does; a client takes a port on its command line as a request for TCP, and the last
    // transport option wins, so these come after it.
    if (settings.host == QStringLiteral("localhost")) {
        arguments << protocol;
        if (!route.socket.isEmpty()) arguments << socket;
    }
    return arguments;
}

void startClient(ChildProcess& child, const QString& program, const QString& password,
                 const std::function<QStringList(bool withOptionFile)>& arguments, ChildOptions options) {
    SpawnResult refused;
    if (const std::optional<QString> problem = passwordProblem(password)) {
        refused.error = *problem;
        throw Failure(describeEnd(program, refused));
    }
    if (!password.isEmpty()) options.optionFile = clientOptionFileText(password);
    if (!child.start(arguments(options.optionFile.has_value()), options))
        throw Failure(describeEnd(program, child.result()));
}

}  // namespace tervalo
