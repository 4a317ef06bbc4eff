// tervalo-servercfg: writes a server configuration file (the file that ERP.INI's
// "SERVIDOR LOGADO" names) from plain values, in the layout and with the scrambling that load
// configuration reads. The password never comes from the command line, where every local user
// could read it in the process list.
#include <array>
#include <cstdio>
#include <optional>
#include <variant>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

#include "config/desencripta.h"
#include "config/server_file.h"
#include "platform/codepage.h"
#include "platform/command_line.h"
#include "platform/failure.h"
#include "platform/password_input.h"
#include "platform/program_folder.h"

namespace tervalo {
namespace {

constexpr int kExitWriteFailed = 1;
constexpr int kExitBadInput = 2;
constexpr qsizetype kMaxFieldLength = server_file::kMaxValueLength;

const char kUsageHead[] =
    "Uso: tervalo-servercfg [opções] ARQUIVO\n"
    "\n"
    "Grava o arquivo de configuração do servidor ARQUIVO (por exemplo /opt/tervalo/SERVIDOR1.CFG,\n"
    "o nome de \"SERVIDOR LOGADO\" do ERP.INI mais \".CFG\", na pasta do programa) com os valores\n"
    "embaralhados, em Windows-1252 com fim de linha CR LF.\n"
    "\n";

const char kUsageTail[] =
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

// The five lines' values, in the file's order.
struct Field {
    QString name;  // shown in the line's label, which the reader skips
    QString what;
    QString value;
};
using Fields = std::array<Field, 5>;

// The command line's options, each with its description for --help.
struct ServerFileOptions {
    QCommandLineParser parser;
    const QCommandLineOption database{QStringLiteral("database"),
                                      QStringLiteral("nome do banco de dados (padrão: erp)"),
                                      QStringLiteral("NOME"), QStringLiteral("erp")};
    const QCommandLineOption host{
        QStringLiteral("host"),
        QStringLiteral("nome ou endereço do servidor MySQL/MariaDB (padrão: localhost,\n"
                       "que usa o socket local)"),
        QStringLiteral("SERVIDOR"), QStringLiteral("localhost")};
    const QCommandLineOption user{QStringLiteral("user"),
                                  QStringLiteral("usuário do banco de dados (obrigatório)"),
                                  QStringLiteral("USUARIO")};
    const QCommandLineOption port{QStringLiteral("port"),
                                  QStringLiteral("porta TCP, de 1 a 65535 (padrão: 3306)"),
                                  QStringLiteral("PORTA"), QStringLiteral("3306")};
    const PasswordOptions password{
        QStringLiteral("lê a senha da primeira linha da entrada padrão (padrão; num\n"
                       "terminal, pede a senha sem mostrá-la)")};
    const QCommandLineOption& passwordStdin = password.fromStdin;
    const QCommandLineOption& passwordEnv = password.fromEnvironment;
    const QCommandLineOption help = helpOption();
    const QCommandLineOption version = versionOption();

    ServerFileOptions() {
        parser.addOptions({database, host, user, port, passwordStdin, passwordEnv, help, version});
    }

    QString usage() const {
        return helpText(QString::fromUtf8(kUsageHead),
                        {database, host, user, port, passwordStdin, passwordEnv, help, version},
                        QString::fromUtf8(kUsageTail));
    }
};

// The refusal of a command line that names no single file, no user, or an option twice.
std::optional<QString> usageProblem(const ServerFileOptions& o) {
    if (o.parser.positionalArguments().size() != 1)
        return QStringLiteral("informe um único ARQUIVO (veja --help).");
    if (!o.parser.isSet(o.user)) return QStringLiteral("informe o usuário com --user (veja --help).");
    if (const auto problem =
            passwordSourcesProblem(o.parser.isSet(o.passwordStdin), o.parser.isSet(o.passwordEnv)))
        return problem;
    return repeatedOptionProblem(o.parser, {&o.database, &o.host, &o.user, &o.port, &o.passwordEnv});
}

// The values from the command line and the password; the refusal of the first that does not fit.
std::variant<Fields, QString> readFields(const ServerFileOptions& o) {
    const QString portText = o.parser.value(o.port);
    const std::optional<std::int32_t> port = readPort(portText);
    if (!port) return invalidPortMessage(portText);
    QString password;
    try {
        password = o.parser.isSet(o.passwordEnv)
                       ? readPassword(PasswordSource::Environment, o.parser.value(o.passwordEnv))
                       : readPassword(PasswordSource::Stdin);
    } catch (const Failure& f) {
        return f.message();
    }
    const Fields fields{{
        {QStringLiteral("Banco"), QStringLiteral("o banco de dados (--database)"),
         o.parser.value(o.database)},
        {QStringLiteral("Servidor"), QStringLiteral("o servidor (--host)"), o.parser.value(o.host)},
        {QStringLiteral("Usuário"), QStringLiteral("o usuário (--user)"), o.parser.value(o.user)},
        {QStringLiteral("Senha"), QStringLiteral("a senha"), password},
        {QStringLiteral("Porta"), QStringLiteral("a porta (--port)"), QString::number(*port)},
    }};
    for (const Field& f : fields) {
        if (const std::optional<QString> problem = fieldProblem(f.what, f.value)) {
            QString message = *problem;
            message[0] = message[0].toUpper();
            return message;
        }
    }
    return fields;
}

// The file's bytes: two lines of heading, then one labelled, scrambled line per field.
QByteArray fileBytes(const Fields& fields) {
    QByteArray bytes;
    bytes += codepage::toAnsi(u"Configuração do servidor de banco de dados") + "\r\n";
    bytes += codepage::toAnsi(u"Gravado por tervalo-servercfg") + "\r\n";
    for (const Field& f : fields) {
        bytes += codepage::toAnsi(server_file::label(f.name));
        bytes += codepage::toAnsi(Desencripta(f.value)) + "\r\n";
    }
    return bytes;
}

// Replaces target whole with bytes; a new file gets mode 0600. Returns the exit status.
int writeServerFile(const QString& target, const QByteArray& bytes) {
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

int run(const QStringList& arguments) {
    if (const auto problem = passwordOnCommandLine(arguments)) return refuse(*problem);
    ServerFileOptions options;
    if (!options.parser.parse(arguments))
        return refuse(options.parser.errorText() + QStringLiteral(" (veja --help)"));
    if (options.parser.isSet(options.help)) {
        std::fputs(options.usage().toUtf8().constData(), stdout);
        return 0;
    }
    if (options.parser.isSet(options.version)) {
        std::fputs(versionText("tervalo-servercfg").constData(), stdout);
        return 0;
    }
    if (const auto problem = usageProblem(options)) return refuse(*problem);
    const std::variant<Fields, QString> fields = readFields(options);
    if (const auto* problem = std::get_if<QString>(&fields)) return refuse(*problem);
    return writeServerFile(options.parser.positionalArguments().constFirst(),
                           fileBytes(std::get<Fields>(fields)));
}

}  // namespace
}  // namespace tervalo

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    return tervalo::run(QCoreApplication::arguments());
}
