// tervalo-servercfg: writes a server configuration file (the file that ERP.INI's
// "SERVIDOR LOGADO" names) from plain values, in the layout and with the scrambling that load
// configuration reads. The password never comes from the command line, where every local user
// could read it in the process list.
#include <cstdio>
#include <optional>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

#include "config/desencripta.h"
#include "config/server_file.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/password_input.h"
#include "platform/program_folder.h"

namespace tervalo {
namespace {

constexpr int kExitWriteFailed = 1;
constexpr int kExitBadInput = 2;
constexpr qsizetype kMaxFieldLength = server_file::kMaxValueLength;

const char kUsage[] =
    "Uso: tervalo-servercfg [opções] ARQUIVO\n"
    "\n"
    "Grava o arquivo de configuração do servidor ARQUIVO (por exemplo /opt/tervalo/SERVIDOR1.CFG,\n"
    "o nome de \"SERVIDOR LOGADO\" do ERP.INI mais \".CFG\", na pasta do programa) com os valores\n"
    "embaralhados, em Windows-1252 com fim de linha CR LF.\n"
    "\n"
    "  --database NOME        nome do banco de dados (padrão: erp)\n"
    "  --host SERVIDOR        nome ou endereço do servidor MySQL/MariaDB (padrão: localhost,\n"
    "                         que usa o socket local)\n"
    "  --user USUARIO         usuário do banco de dados (obrigatório)\n"
    "  --port PORTA           porta TCP, de 1 a 65535 (padrão: 3306)\n"
    "  --password-stdin       lê a senha da primeira linha da entrada padrão (padrão; num\n"
    "                         terminal, pede a senha sem mostrá-la)\n"
    "  --password-env NOME    lê a senha da variável de ambiente NOME\n"
    "  -h, --help             mostra esta ajuda\n"
    "  --version              mostra a versão\n"
    "\n"
    "A senha nunca é aceita na linha de comando. Cada valor tem no máximo 50 caracteres, todos\n"
    "representáveis em Windows-1252 e sem caracteres de controle. Um arquivo novo é criado com\n"
    "permissão 0600; um arquivo existente é substituído por inteiro, mantendo suas permissões.\n"
    "Código de saída: 0 gravado, 2 valores ou opções inválidos (nada é gravado), 1 erro de gravação.\n";

void printError(const QString& message) {
    std::fprintf(stderr, "tervalo-servercfg: %s\n", message.toLocal8Bit().constData());
}

int refuse(const QString& message) {
    printError(message);
    return kExitBadInput;
}

// Checks that a value fits its field and survives the code page unchanged; the message never
// quotes the value, which may be the password.
std::optional<QString> fieldProblem(const QString& what, const QString& value) {
    if (value.size() > kMaxFieldLength) {
        return QStringLiteral("%1 tem mais de %2 caracteres.").arg(what).arg(kMaxFieldLength);
    }
    for (QChar c : value) {
        // Scrambled, a control character would become a line break or a NUL in the file.
        if (c.unicode() < 0x20) return QStringLiteral("%1 contém um caractere de controle.").arg(what);
    }
    if (codepage::fromAnsi(codepage::toAnsi(value)) != value) {
        return QStringLiteral("%1 contém caracteres que o Windows-1252 não representa.").arg(what);
    }
    return std::nullopt;
}

std::optional<std::int32_t> parsePort(const QString& text) {
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    std::int32_t port = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        port = port * 10 + (c.unicode() - u'0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

int run(const QStringList& arguments) {
    // Caught before parsing, so that the refusal never repeats what followed the option.
    for (const QString& a : arguments.mid(1)) {
        if (a == QStringLiteral("--password") || a.startsWith(QStringLiteral("--password=")) ||
            a == QStringLiteral("-p") ||
            (a.startsWith(QStringLiteral("-p")) && !a.startsWith(QStringLiteral("--")))) {
            return refuse(
                QStringLiteral("a senha não é aceita na linha de comando; "
                               "use --password-stdin ou --password-env."));
        }
    }

    QCommandLineParser parser;
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("NOME"),
                                      QStringLiteral("erp"));
    const QCommandLineOption host(QStringLiteral("host"), QString(), QStringLiteral("SERVIDOR"),
                                  QStringLiteral("localhost"));
    const QCommandLineOption user(QStringLiteral("user"), QString(), QStringLiteral("USUARIO"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PORTA"),
                                  QStringLiteral("3306"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"));
    const QCommandLineOption passwordEnv(QStringLiteral("password-env"), QString(), QStringLiteral("NOME"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({database, host, user, port, passwordStdin, passwordEnv, help, version});
    if (!parser.parse(arguments)) {
        return refuse(parser.errorText() + QStringLiteral(" (veja --help)"));
    }
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::fputs(versionText("tervalo-servercfg").constData(), stdout);
        return 0;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) return refuse(QStringLiteral("informe um único ARQUIVO (veja --help)."));
    if (!parser.isSet(user)) return refuse(QStringLiteral("informe o usuário com --user (veja --help)."));
    if (parser.isSet(passwordStdin) && parser.isSet(passwordEnv)) {
        return refuse(QStringLiteral("use --password-stdin ou --password-env, não os dois."));
    }
    for (const QCommandLineOption* single : {&database, &host, &user, &port, &passwordEnv}) {
        if (parser.values(*single).size() > 1) {
            return refuse(
                QStringLiteral("a opção --%1 foi dada mais de uma vez.").arg(single->names().constFirst()));
        }
    }

    const QString portText = parser.value(port);
    const std::optional<std::int32_t> portNumber = parsePort(portText);
    if (!portNumber) {
        return refuse(QStringLiteral("porta inválida: \"%1\"; use um número de 1 a 65535.").arg(portText));
    }

    QString password;
    try {
        password = parser.isSet(passwordEnv)
                       ? readPassword(PasswordSource::Environment, parser.value(passwordEnv))
                       : readPassword(PasswordSource::Stdin);
    } catch (const Failure& f) {
        return refuse(f.message());
    }

    struct Field {
        QString name;  // shown in the line's label, which the reader skips
        QString what;
        QString value;
    };
    const Field fields[] = {
        {QStringLiteral("Banco"), QStringLiteral("o banco de dados (--database)"), parser.value(database)},
        {QStringLiteral("Servidor"), QStringLiteral("o servidor (--host)"), parser.value(host)},
        {QStringLiteral("Usuário"), QStringLiteral("o usuário (--user)"), parser.value(user)},
        {QStringLiteral("Senha"), QStringLiteral("a senha"), password},
        {QStringLiteral("Porta"), QStringLiteral("a porta (--port)"), QString::number(*portNumber)},
    };
    for (const Field& f : fields) {
        if (const std::optional<QString> problem = fieldProblem(f.what, f.value)) {
            QString message = *problem;
            message[0] = message[0].toUpper();
            return refuse(message);
        }
    }

    QByteArray bytes;
    bytes += codepage::toAnsi(u"Configuração do servidor de banco de dados") + "\r\n";
    bytes += codepage::toAnsi(u"Gravado por tervalo-servercfg") + "\r\n";
    for (const Field& f : fields) {
        bytes += codepage::toAnsi(server_file::label(f.name));
        bytes += codepage::toAnsi(Desencripta(f.value)) + "\r\n";
    }

    const QString target = files.constFirst();
    const bool existed = QFileInfo::exists(target);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        printError(QStringLiteral("não foi possível gravar \"%1\": %2").arg(target, file.errorString()));
        return kExitWriteFailed;
    }
    // The file holds the password, only lightly scrambled; a replaced file keeps its permissions.
    if (!existed) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        printError(QStringLiteral("não foi possível gravar \"%1\": %2").arg(target, file.errorString()));
        return kExitWriteFailed;
    }
    return 0;
}

}  // namespace
}  // namespace tervalo

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    return tervalo::run(QCoreApplication::arguments());
}
