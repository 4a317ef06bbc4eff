/*
 * Turns tervalo-restore's command line into a RestoreRequest, or into the usage text or a refusal.
 * parseRestoreArguments first screens the raw arguments for a password, lets QCommandLineParser
 * parse them and answers --help at once. It then runs RestoreOptions' read steps in a fixed order;
 * each step fills its part of the request or returns the message that ends parsing as a
 * UsageError. Only after every step passes is the program folder resolved, the --newest archive
 * looked up in its backup/ through ERP.INI, and the archive checked to exist and be a file.
 */
#include "restore/restore_arguments.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include "backup/retention.h"
#include "config/configuration.h"
#include "platform/command_line.h"
#include "platform/failure.h"
#include "platform/mysql_connection.h"
#include "restore/binlog_replay.h"

namespace tervalo {

namespace {

// MariaDB's limit on a database name.
constexpr qsizetype kMaxDatabaseName = 64;

// Text printed before the option list in --help; kUsageTail follows the list, and usage() joins
// the two around all() through helpText.
const char kUsageHead[] =
    "Uso: tervalo-restore [opções] ARQUIVO\n"
    "     tervalo-restore --drill|--drill-on-server|--info --newest [opções]\n"
    "\n"
    "Restaura o backup ARQUIVO (o .zip que o Tervalo grava em backup/) num banco MariaDB/MySQL.\n"
    "A entrada do arquivo é descompactada direto para o mysql, sem gravar o dump em disco; o\n"
    "CRC-32 e o tamanho são conferidos durante a restauração, e só passam as instruções que um\n"
    "dump de um banco contém. O backup é carregado antes num servidor próprio desta máquina\n"
    "(pacote mariadb-server), com direitos só sobre o seu banco; o servidor configurado recebe\n"
    "só o que o mysqldump desse servidor escreve.\n"
    "\n";

const char kUsageTail[] =
    "\n"
    "Sem --password-stdin nem --password-env, vale a senha do arquivo do servidor. A senha\n"
    "nunca é aceita na linha de comando.\n"
    "Código de saída: 0 restaurado (no ensaio, todas as contagens conferem), 1 falha,\n"
    "2 opções inválidas ou arquivo inexistente (nada é alterado), 128 + N parado pelo sinal N.\n"
    "Um ensaio que falha abre o chamado \"ENSAIO DE RESTAURAÇÃO FALHOU\" com as configurações\n"
    "de chamados do ERP.INI da pasta do programa.\n";

// Names are Latin-1 and descriptions UTF-8; a null valueName gives a flag with no value, while any
// other valueName makes the option take a value shown under that name.
QCommandLineOption option(const char* name, const char* description, const char* valueName = nullptr) {
    return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(description),
                              valueName == nullptr ? QString() : QString::fromUtf8(valueName));
}

// tervalo-restore's options, each with its description for --help; each read step fills its part
// of a request or returns the refusal.
struct RestoreOptions {
    // Filled with the options by the constructor and read by every step through isSet and value,
    // so parse() must have run before any read step.
    QCommandLineParser parser;
    const QCommandLineOption database =
        option("database",
               "restaura no banco NOME, criado quando não existe; um banco que já\n"
               "existe é guardado antes num arquivo de desfazer em backup/ e é\n"
               "trocado de uma vez só no fim (uma falha o deixa como estava)",
               "NOME");
    const QCommandLineOption replaceLive =
        option("replace-live",
               "permite que NOME seja o banco em uso (o da configuração):\n"
               "as tabelas do backup nele são substituídas");
    const QCommandLineOption noUndo =
        option("no-undo",
               "não grava o arquivo de desfazer (para um banco que não se deixa\n"
               "mais copiar)");
    const QCommandLineOption ignoreForeign =
        option("ignore-foreign-references",
               "restaura mesmo quando chaves estrangeiras de outros bancos\n"
               "apontam para tabelas que o backup substitui (elas ficam como\n"
               "estão); sem ela, a restauração as mostra e não altera nada");
    const QCommandLineOption until =
        option("until",
               "restaura e reaplica os logs binários do servidor até esse momento\n"
               "(hora local do servidor); sem --database, num banco novo\n"
               "<banco>_ate_<aaaammdd_hhmm>; com --drill, confere no servidor do\n"
               "ensaio que o backup e os logs se reaplicam sem erro",
               "\"AAAA-MM-DD HH:MM:SS\"");
    const QCommandLineOption info = option("info",
                                           "mostra o manifesto do backup (banco, datas, tamanho, linhas por\n"
                                           "tabela, coordenadas dos logs binários) e não altera nada");
    const QCommandLineOption drill =
        option("drill",
               "ensaio: restaura num servidor temporário próprio (mariadbd ou\n"
               "mysqld desta máquina, pacote mariadb-server), confere as linhas de\n"
               "cada tabela com as do backup e apaga tudo; não usa o servidor\n"
               "configurado nem precisa de permissões");
    const QCommandLineOption drillOnServer =
        option("drill-on-server",
               "ensaio também no servidor configurado, num banco temporário (o da\n"
               "configuração + _drill_ + data e hora), apagado ao final");
    const QCommandLineOption newest =
        option("newest",
               "no lugar do ARQUIVO, com --drill, --drill-on-server ou --info: o\n"
               "backup mais novo da pasta do programa (backup/, sem os arquivos\n"
               "de desfazer)");
    const QCommandLineOption scratchDir =
        option("scratch-dir",
               "onde o servidor próprio e a restauração guardam seus arquivos\n"
               "(padrão: TMPDIR)",
               "PASTA");
    const QCommandLineOption folder = option("program-folder",
                                             "pasta do ERP.INI e do arquivo do servidor (padrão: a que\n"
                                             "TERVALO_PASTA indica, ou a pasta do tervalo-restore)",
                                             "PASTA");
    const QCommandLineOption host = option("host", "substitui o servidor da configuração", "SERVIDOR");
    const QCommandLineOption port = option("port", "substitui a porta da configuração", "PORTA");
    const QCommandLineOption user = option("user", "substitui o usuário da configuração", "USUARIO");
    // passwordStdin and passwordEnv are references into this member; they are declared after it,
    // so it is already built when they bind.
    const PasswordOptions password{QStringLiteral("lê a senha da primeira linha da entrada padrão")};
    const QCommandLineOption& passwordStdin = password.fromStdin;
    const QCommandLineOption& passwordEnv = password.fromEnvironment;
    const QCommandLineOption help = helpOption();

    // In the order --help shows them (--version is read before the rest, by main()).
    QList<QCommandLineOption> all() const {
        // Adds versionOption(), which the constructor leaves out of the parser. The order here is
        // the --help order and differs from the constructor's, where --drill comes before --until.
        return {database, replaceLive,   noUndo,        ignoreForeign, until,  info,
                drill,    drillOnServer, newest,        scratchDir,    folder, host,
                port,     user,          passwordStdin, passwordEnv,   help,   versionOption()};
    }

    // Registers every option except --version; an option missing from this list would make parse()
    // fail as unknown.
    RestoreOptions() {
        parser.addOptions({database, replaceLive, noUndo, ignoreForeign, drill, until, info, drillOnServer,
                           newest, scratchDir, folder, host, port, user, passwordStdin, passwordEnv, help});
    }

    QString usage() const {
        return helpText(QString::fromUtf8(kUsageHead), all(), QString::fromUtf8(kUsageTail));
    }

    // Refuses a repeat of the listed value options only; the request is not touched.
    std::optional<QString> readSingles(RestoreRequest&) const {
        return repeatedOptionProblem(
            parser, {&database, &until, &scratchDir, &folder, &host, &port, &user, &passwordEnv});
    }

    // With --newest, archive stays empty and parseRestoreArguments fills it later through
    // findNewest. Otherwise exactly one positional argument is needed, so "a.zip b.zip" is
    // refused. A relative path is made absolute against the current directory.
    std::optional<QString> readArchive(RestoreRequest& request) const {
        const QStringList files = parser.positionalArguments();
        if (parser.isSet(newest)) {
            if (!files.isEmpty())
                return QStringLiteral("--newest escolhe o backup; não informe ARQUIVO com ela.");
            if (!parser.isSet(drill) && !parser.isSet(drillOnServer) && !parser.isSet(info))
                return QStringLiteral("--newest vale para --drill, --drill-on-server ou --info.");
            return std::nullopt;  // found once the program folder is known
        }
        if (files.size() != 1) return QStringLiteral("informe um único ARQUIVO de backup (veja --help).");
        request.archive = QFileInfo(files.first()).absoluteFilePath();
        return std::nullopt;
    }

    // What is asked, as one mode: --info shows the manifest and nothing else; a drill (with
    // --until: the logs replayed in its server); or a restore into --database (for --until, by
    // default a new database named later).
    std::optional<QString> readMode(RestoreRequest& request) const {
        // --info excludes every mode and restore option, but --host, --port, --user,
        // --program-folder and the password options may still come with it.
        if (parser.isSet(info)) {
            if (parser.isSet(database) || parser.isSet(drill) || parser.isSet(drillOnServer) ||
                parser.isSet(until) || parser.isSet(replaceLive) || parser.isSet(noUndo) ||
                parser.isSet(scratchDir) || parser.isSet(ignoreForeign))
                return QStringLiteral("--info só mostra o manifesto do backup; use-o apenas com o ARQUIVO.");
            request.mode = ShowManifest{};
            return std::nullopt;
        }
        std::optional<QDateTime> moment;
        // --until is checked before the drill checks, so with both --until and --drill-on-server
        // this refusal comes first; parseUntilMoment returning no value means a bad format.
        if (parser.isSet(until)) {
            if (parser.isSet(drillOnServer))
                return QStringLiteral(
                    "--until vale para uma restauração ou para --drill, não para --drill-on-server.");
            moment = parseUntilMoment(parser.value(until));
            if (!moment)
                return QStringLiteral("o momento \"%1\" não está no formato AAAA-MM-DD HH:MM:SS.")
                    .arg(parser.value(until));
        }
        // Either drill flag counts; both together are not refused, and --drill-on-server then
        // takes precedence below.
        const bool drilling = parser.isSet(drill) || parser.isSet(drillOnServer);
        if (drilling && parser.isSet(ignoreForeign))
            return QStringLiteral(
                "--ignore-foreign-references vale para uma restauração, não para um ensaio.");
        if (drilling && (parser.isSet(database) || parser.isSet(replaceLive) || parser.isSet(noUndo)))
            return QStringLiteral(
                "--drill restaura num banco temporário; não use --database, --replace-live nem --no-undo com "
                "ele.");
        // Read only when --info is absent; --info already refuses --scratch-dir.
        if (const std::optional<QString> problem = readScratchFolder(request)) return problem;
        // DrillOnServer carries no moment because --until with --drill-on-server was refused
        // above.
        if (parser.isSet(drillOnServer)) {
            request.mode = DrillOnServer{};
        } else if (drilling) {
            request.mode = DrillAlone{.until = moment};
        } else {
            return readRestoreInto(request, moment);
        }
        return std::nullopt;
    }

    std::optional<QString> readScratchFolder(RestoreRequest& request) const {
        if (!parser.isSet(scratchDir)) return std::nullopt;
        const QFileInfo scratch(parser.value(scratchDir));
        if (!scratch.isDir()) return QStringLiteral("a pasta %1 não existe.").arg(parser.value(scratchDir));
        request.scratchFolder = scratch.absoluteFilePath();
        return std::nullopt;
    }

    std::optional<QString> readRestoreInto(RestoreRequest& request,
                                           const std::optional<QDateTime>& moment) const {
        // undo is on unless --no-undo is given; database stays empty here and is only kept empty
        // when --until is set.
        RestoreInto into{.database = {},
                         .replaceLive = parser.isSet(replaceLive),
                         .undo = !parser.isSet(noUndo),
                         .ignoreForeignReferences = parser.isSet(ignoreForeign),
                         .until = moment};
        if (parser.isSet(database)) {
            into.database = parser.value(database);
            if (const std::optional<QString> problem = databaseNameProblem(into.database)) return problem;
        } else if (!moment) {
            return QStringLiteral("informe --database NOME ou --drill (veja --help).");
        }
        request.mode = into;
        return std::nullopt;
    }

    // The combination is checked by passwordSourcesProblem before either flag is recorded. If both
    // pass, Environment is assigned last and so wins, and its variable name is then checked by
    // passwordVariableProblem.
    std::optional<QString> readPasswordSource(RestoreRequest& request) const {
        if (const auto problem =
                passwordSourcesProblem(parser.isSet(passwordStdin), parser.isSet(passwordEnv)))
            return problem;
        if (parser.isSet(passwordStdin)) request.passwordFrom = PasswordSource::Stdin;
        if (!parser.isSet(passwordEnv)) return std::nullopt;
        request.passwordFrom = PasswordSource::Environment;
        request.passwordVariable = parser.value(passwordEnv);
        return passwordVariableProblem(request.passwordVariable);
    }

    // What replaces the configuration's server, port and user.
    std::optional<QString> readServer(RestoreRequest& request) const {
        if (parser.isSet(host)) request.host = parser.value(host);
        if (parser.isSet(user)) request.user = parser.value(user);
        if (!parser.isSet(port)) return std::nullopt;
        // readPort returns no value for text it rejects; the refusal quotes the raw text the user
        // gave.
        request.port = readPort(parser.value(port));
        if (!request.port) return invalidPortMessage(parser.value(port));
        return std::nullopt;
    }

    // The program folder as an absolute path ending with "/".
    QString programFolder(const QString& defaultFolder) const {
        // --program-folder wins over defaultFolder. The trailing "/" lets callers append names
        // directly, so "/opt/erp" becomes "/opt/erp/" and later "/opt/erp/backup/".
        QString path =
            QFileInfo(parser.isSet(folder) ? parser.value(folder) : defaultFolder).absoluteFilePath();
        if (!path.endsWith(u'/')) path += u'/';
        return path;
    }
};

// --newest: the newest of the program folder's own nightly archives (its ERP.INI's company and
// customer code, in backup/), never an undo archive; the refusal when there is none.
std::optional<QString> findNewest(RestoreRequest& request) {
    // ERP.INI must exist before loadConfiguration runs. Of what it loads, only fantasia and
    // _clientecomunicado are used here, to choose among the archives in backup/.
    if (const std::optional<QString> problem = programFolderProblem(request.programFolder)) return problem;
    Configuration configuration;
    QStringList serverFileLines;
    Connection erp;
    loadConfiguration(request.programFolder, configuration, serverFileLines, erp);
    const QString backupFolder = request.programFolder + QStringLiteral("backup/");
    QString name;
    // A Failure from newestArchive becomes the refusal message; an empty name means no matching
    // archive was found.
    try {
        name = newestArchive(backupFolder, configuration.fantasia, configuration._clientecomunicado);
    } catch (const Failure& e) {
        return e.message();
    }
    if (name.isEmpty())
        return QStringLiteral("não há backup de %1 (código %2) em %3.")
            .arg(configuration.fantasia)
            .arg(configuration._clientecomunicado)
            .arg(backupFolder);
    // Absolute, because programFolder was made absolute before findNewest is called.
    request.archive = backupFolder + name;
    return std::nullopt;
}

}  // namespace

// True for either drill mode; ShowManifest and RestoreInto give false.
bool isDrill(const RestoreMode& mode) {
    return std::holds_alternative<DrillAlone>(mode) || std::holds_alternative<DrillOnServer>(mode);
}

// programFolder is concatenated directly with "ERP.INI", so it must already end with "/", as
// programFolder() guarantees.
std::optional<QString> programFolderProblem(const QString& programFolder) {
    if (QFileInfo(programFolder + QStringLiteral("ERP.INI")).isFile()) return std::nullopt;
    return QStringLiteral(
               "Não há ERP.INI na pasta do programa %1; indique a pasta com --program-folder PASTA ou com a "
               "variável TERVALO_PASTA.")
        .arg(programFolder);
}

// Length is counted in QChar (UTF-16) units against 64, so a 65-character name is refused. An
// embedded NUL or a trailing space is refused, while leading spaces pass.
std::optional<QString> databaseNameProblem(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("o nome do banco de dados está vazio.");
    if (name.size() > kMaxDatabaseName)
        return QStringLiteral("o nome do banco de dados \"%1\" tem mais de %2 caracteres.")
            .arg(name)
            .arg(kMaxDatabaseName);
    if (name.contains(QChar(u'\0')) || name.endsWith(u' '))
        return QStringLiteral("o nome do banco de dados \"%1\" não é válido.").arg(name);
    return std::nullopt;
}

ParsedRestore parseRestoreArguments(const QStringList& arguments, const QString& defaultFolder) {
    // Checked on the raw arguments before the parser sees them; a problem here ends parsing at
    // once.
    if (const auto problem = passwordOnCommandLine(arguments)) return UsageError{*problem};
    RestoreOptions options;
    // Unknown options and missing values end up here, reported with the parser's own text and a
    // hint to see --help.
    if (!options.parser.parse(arguments))
        return UsageError{options.parser.errorText() + QStringLiteral(" (veja --help)")};
    // Answered before any step runs, so --help shows the usage even alongside otherwise invalid
    // options.
    if (options.parser.isSet(options.help)) return UsageText{options.usage()};
    RestoreRequest request;
    // The first problem wins, so the order decides the message: a repeated --database is reported
    // before a missing ARQUIVO, and that before a mode conflict.
    for (const auto step :
         {&RestoreOptions::readSingles, &RestoreOptions::readArchive, &RestoreOptions::readMode,
          &RestoreOptions::readPasswordSource, &RestoreOptions::readServer}) {
        if (const std::optional<QString> problem = (options.*step)(request)) return UsageError{*problem};
    }
    // Resolved only after the steps pass, because findNewest and the ERP.INI check both need it.
    request.programFolder = options.programFolder(defaultFolder);
    if (options.parser.isSet(options.newest)) {
        if (const auto problem = findNewest(request)) return UsageError{*problem};
    }
    // Runs for every mode, including the --newest result. A missing path gets the "não existe"
    // message, and a directory gets "não é um arquivo".
    const QFileInfo archive(request.archive);
    if (!archive.exists())
        return UsageError{QStringLiteral("o arquivo de backup %1 não existe.").arg(request.archive)};
    if (!archive.isFile()) return UsageError{QStringLiteral("%1 não é um arquivo.").arg(request.archive)};
    return request;
}

}  // namespace tervalo
