#include "restore/restore.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <QStringDecoder>

#include "backup/archive_reader.h"
#include "backup/dump_command.h"
#include "backup/insert_counter.h"
#include "config/configuration.h"
#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/option_file.h"
#include "platform/progress_line.h"

namespace tervalo {

namespace {

// MariaDB's limit on a database name.
constexpr qsizetype kMaxDatabaseName = 64;

const char kUsage[] =
    "Uso: tervalo-restore [opções] ARQUIVO\n"
    "\n"
    "Restaura o backup ARQUIVO (o .zip que o Tervalo grava em backup/) num banco MariaDB/MySQL.\n"
    "A entrada do arquivo é descompactada direto para o mysql, sem gravar o dump em disco; o\n"
    "CRC-32 e o tamanho são conferidos durante a restauração.\n"
    "\n"
    "  --database NOME        restaura no banco NOME, criado quando não existe\n"
    "  --replace-live         permite que NOME seja o banco em uso (o da configuração):\n"
    "                         as tabelas do backup nele são apagadas e recriadas\n"
    "  --drill                ensaio: restaura num banco temporário (o da configuração +\n"
    "                         _drill_ + data e hora), confere as linhas de cada tabela com as\n"
    "                         do backup e apaga o banco temporário\n"
    "  --program-folder PASTA pasta do ERP.INI e do arquivo do servidor (padrão: a pasta do\n"
    "                         tervalo-restore)\n"
    "  --host SERVIDOR        substitui o servidor da configuração\n"
    "  --port PORTA           substitui a porta da configuração\n"
    "  --user USUARIO         substitui o usuário da configuração\n"
    "  --password-stdin       lê a senha da primeira linha da entrada padrão\n"
    "  --password-env NOME    lê a senha da variável de ambiente NOME\n"
    "  -h, --help             mostra esta ajuda\n"
    "\n"
    "Sem --password-stdin nem --password-env, vale a senha do arquivo do servidor. A senha\n"
    "nunca é aceita na linha de comando.\n"
    "Código de saída: 0 restaurado (no ensaio, todas as contagens conferem), 1 falha,\n"
    "2 opções inválidas ou arquivo inexistente (nada é alterado).\n";

void say(const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void complain(const QString& text) {
    std::fflush(stdout);
    std::fputs((QStringLiteral("tervalo-restore: ") + text + u'\n').toUtf8().constData(), stderr);
}

QString quoteString(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + quoted + u'\'';
}

std::optional<std::int32_t> parsePort(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535 || text.startsWith(u'+')) return std::nullopt;
    return port;
}

// A database name from outside: any text MariaDB takes as a name, refused when empty or too long.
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

// One run of the mysql client that reads sql and returns what it printed (batch, no headers).
class MysqlClient {
public:
    explicit MysqlClient(const ConnectionSettings& settings) : settings_(settings) {}

    // Starts the client on the given database (none when empty) with its input on a pipe.
    void start(ChildProcess& child, const QString& database, bool readOutput,
               const QStringList& extra = {}) const {
        ChildOptions options;
        options.input = ChildOptions::Input::Pipe;
        options.output = readOutput ? ChildOptions::Output::Pipe : ChildOptions::Output::Inherit;
        if (!settings_.password.isEmpty()) options.optionFile = clientOptionFileText(settings_.password);
        QStringList arguments = mysqlArguments(settings_, options.optionFile.has_value()) + extra;
        // Positional, after "--": --one-database keys on this form, and a name is never an option.
        if (!database.isEmpty()) arguments << QStringLiteral("--") << database;
        if (!child.start(arguments, options))
            throw Failure(QStringLiteral("Não foi possível iniciar o mysql: ") + child.result().error);
    }

    static void checkEnd(const SpawnResult& result) {
        if (result.termSignal != 0)
            throw Failure(QStringLiteral("O mysql foi terminado pelo sinal %1.").arg(result.termSignal));
        if (result.exitStatus != 0)
            throw Failure(QStringLiteral("O mysql terminou com o código %1.").arg(result.exitStatus));
    }

    // Runs sql; its result rows, each a list of fields with the client's batch escapes undone.
    QList<QStringList> run(const QString& sql, const QString& database = {}) const {
        ChildProcess child;
        start(child, database, true, {QStringLiteral("--batch"), QStringLiteral("--skip-column-names")});
        // The statements are short: the pipe takes them whole before the client answers.
        child.writeInput(sql.toUtf8());
        child.closeInput();
        QByteArray output;
        const bool read = child.readOutput(output);
        checkEnd(child.wait());
        if (!read)
            throw Failure(QStringLiteral("Não foi possível ler a resposta do mysql: ") +
                          systemErrorText(errno));
        QList<QStringList> rows;
        for (const QByteArray& line : output.split('\n')) {
            if (line.isEmpty()) continue;
            QStringList fields;
            for (const QByteArray& field : line.split('\t')) fields << unescape(field);
            rows << fields;
        }
        return rows;
    }

private:
    // The client's batch output writes tab, newline, NUL and backslash as \t \n \0 \\.
    static QString unescape(const QByteArray& field) {
        QByteArray plain;
        for (qsizetype i = 0; i < field.size(); ++i) {
            char c = field[i];
            if (c == '\\' && i + 1 < field.size()) {
                const char next = field[++i];
                c = next == 't' ? '\t' : next == 'n' ? '\n' : next == '0' ? '\0' : next;
            }
            plain.append(c);
        }
        return QString::fromUtf8(plain);
    }

    ConnectionSettings settings_;
};

bool databaseExists(const MysqlClient& mysql, const QString& name) {
    const QList<QStringList> rows =
        mysql.run(QStringLiteral("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = %1;")
                      .arg(quoteString(name)));
    return !rows.isEmpty() && rows.first().value(0) != QStringLiteral("0");
}

// Drops the drill's scratch database on every way out.
class ScratchDatabase {
public:
    ScratchDatabase(const MysqlClient& mysql, QString name, QString what = QStringLiteral("Banco temporário"))
        : mysql_(mysql), name_(std::move(name)), what_(std::move(what)) {}
    ~ScratchDatabase() {
        if (!dropped_) drop();
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    // False, with the reason shown, when the database could not be dropped.
    bool drop() {
        dropped_ = true;
        try {
            mysql_.run(QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(quoteIdentifier(name_)));
            say(QStringLiteral("%1 %2 apagado.").arg(what_, quoteIdentifier(name_)));
            return true;
        } catch (const std::exception& e) {
            complain(QStringLiteral("não foi possível apagar o banco %1: %2")
                         .arg(quoteIdentifier(name_), messageOf(e)));
            return false;
        }
    }

private:
    const MysqlClient& mysql_;
    QString name_;
    QString what_;
    bool dropped_ = false;
};

// Receives the entry's bytes in order; false stops the reading (the receiver gave up).
using EntrySink = std::function<bool(const char* data, std::size_t size)>;

// Streams the archive's entry into sink, holding its last MiB back until the archive's CRC-32 and
// size have matched, so that a receiver never gets the end of an entry that fails the check (the
// dump's last statements never run). False when the sink gave up; throws as ArchiveReader does.
bool inflateEntry(const QString& archive, const EntrySink& sink) {
    constexpr qsizetype kHeldBack = 1024 * 1024;
    struct GaveUp {};
    QByteArray held;
    try {
        ArchiveReader(archive).extract([&](const unsigned char* data, std::size_t size) {
            held.append(reinterpret_cast<const char*>(data), qsizetype(size));
            if (held.size() <= kHeldBack) return;
            const qsizetype out = held.size() - kHeldBack;
            if (!sink(held.constData(), std::size_t(out))) throw GaveUp{};
            held.remove(0, out);
        });
    } catch (const GaveUp&) {
        return false;
    }
    return held.isEmpty() || sink(held.constData(), std::size_t(held.size()));
}

// Streams the archive's entry into mysql on database; counter, when given, sees every byte.
void restoreInto(const MysqlClient& mysql, const QString& archive, const ArchiveEntry& entry,
                 const QString& database, InsertCounter* counter) {
    ChildProcess child;
    // --one-database: a dump that switches to another database with USE cannot write there.
    mysql.start(child, database, false, {QStringLiteral("--one-database")});
    ProgressLine progress(QStringLiteral("Restaurando"), entry.size, ProgressLine::WhenNotTerminal::Lines);
    std::uint64_t done = 0;
    bool delivered = false;
    try {
        delivered = inflateEntry(archive, [&](const char* data, std::size_t size) {
            if (counter) counter->feed(data, size);
            if (!child.writeInput(data, size)) return false;
            done += size;
            progress.update(done);
            return true;
        });
    } catch (...) {
        // Killed before its input ends, so the statement it was reading never runs.
        child.signal(SIGKILL);
        child.wait();
        progress.finish();
        throw;
    }
    child.closeInput();
    const SpawnResult& result = child.wait();
    progress.finish();
    MysqlClient::checkEnd(result);
    if (!delivered) throw Failure(QStringLiteral("O mysql parou de ler o backup antes do fim."));
    if (counter) counter->finish();
}

// Compares each table's rows with the archive's; prints one line per table. True when all match.
bool compareCounts(const MysqlClient& mysql, const QString& database, const InsertCounter& counter) {
    const QList<QStringList> tables =
        mysql.run(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1 "
                                 "AND table_type = 'BASE TABLE' ORDER BY table_name;")
                      .arg(quoteString(database)));
    QString counts;
    for (const QStringList& row : tables)
        counts += QStringLiteral("SELECT COUNT(*) FROM %1.%2;\n")
                      .arg(quoteIdentifier(database), quoteIdentifier(row.value(0)));
    const QList<QStringList> restoredRows = counts.isEmpty() ? QList<QStringList>() : mysql.run(counts);
    if (restoredRows.size() != tables.size())
        throw Failure(QStringLiteral("O mysql não contou todas as tabelas."));

    std::map<QString, std::optional<std::uint64_t>> restored;
    for (qsizetype i = 0; i < tables.size(); ++i)
        restored[tables[i].value(0)] = restoredRows[i].value(0).toULongLong();
    for (const auto& [table, rows] : counter.rows()) restored.try_emplace(table);

    qsizetype width = 6;
    for (const auto& [table, rows] : restored) width = std::max(width, table.size());
    say(QStringLiteral("%1  %2  %3  %4")
            .arg(QStringLiteral("tabela"), -int(width))
            .arg(QStringLiteral("no backup"), 12)
            .arg(QStringLiteral("restauradas"), 12)
            .arg(QStringLiteral("resultado")));
    bool allMatch = true;
    for (const auto& [table, count] : restored) {
        const auto inArchive = counter.rows().find(table);
        const std::uint64_t expected = inArchive == counter.rows().end() ? 0 : inArchive->second;
        const bool ok = count.has_value() && *count == expected;
        allMatch = allMatch && ok;
        say(QStringLiteral("%1  %2  %3  %4")
                .arg(table, -int(width))
                .arg(QString::number(expected), 12)
                .arg(count ? QString::number(*count) : QStringLiteral("ausente"), 12)
                .arg(ok ? QStringLiteral("ok") : QStringLiteral("DIFERENTE")));
    }
    return allMatch;
}

std::optional<QString> readPassword(const RestoreRequest& request) {
    if (request.passwordFrom == RestoreRequest::PasswordFrom::Environment) {
        const QByteArray name = request.passwordVariable.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(name.constData())) return std::nullopt;
        return qEnvironmentVariable(name.constData());
    }
    QByteArray line;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line.append(char(c));
    if (std::ferror(stdin)) return std::nullopt;
    if (line.endsWith('\r')) line.chop(1);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString password = utf8.decode(line);
    if (utf8.hasError()) return std::nullopt;
    return password;
}

// The connection the program's configuration describes; the one place that loads it.
ConnectionSettings configuredConnection(const QString& programFolder) {
    Configuration cfg;
    QStringList lines;
    Connection erp;
    loadConfiguration(programFolder, cfg, lines, erp);
    return erp.settings();
}

}  // namespace

QString quoteIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(u'`', QStringLiteral("``"));
    return u'`' + quoted + u'`';
}

QStringList mysqlArguments(const ConnectionSettings& settings, bool withOptionFile) {
    QStringList arguments{QStringLiteral("mysql")};
    // Honoured only in first place; the option file is the pipe on that descriptor.
    if (withOptionFile) arguments << QStringLiteral("--defaults-extra-file=") + optionFilePath();
    arguments << QStringLiteral("--default-character-set=utf8mb4")
              << QStringLiteral("--host=") + settings.host << QStringLiteral("--port=%1").arg(settings.port)
              << QStringLiteral("--user=") + settings.user;
    // "localhost" goes through the local socket, as the backup's connection does; a "--port" would
    // otherwise make the client take TCP.
    if (settings.host == QStringLiteral("localhost")) arguments << QStringLiteral("--protocol=socket");
    return arguments;
}

ParsedRestore parseRestoreArguments(const QStringList& arguments, const QString& defaultFolder) {
    // Caught before parsing, so that the refusal never repeats what followed the option.
    for (const QString& a : arguments.mid(1)) {
        if (a == QStringLiteral("--password") || a.startsWith(QStringLiteral("--password=")) ||
            (a.startsWith(QStringLiteral("-p")) && !a.startsWith(QStringLiteral("--")))) {
            return UsageError{
                QStringLiteral("a senha não é aceita na linha de comando; "
                               "use --password-stdin ou --password-env.")};
        }
    }
    QCommandLineParser parser;
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("NOME"));
    const QCommandLineOption replaceLive(QStringLiteral("replace-live"));
    const QCommandLineOption drill(QStringLiteral("drill"));
    const QCommandLineOption folder(QStringLiteral("program-folder"), QString(), QStringLiteral("PASTA"));
    const QCommandLineOption host(QStringLiteral("host"), QString(), QStringLiteral("SERVIDOR"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PORTA"));
    const QCommandLineOption user(QStringLiteral("user"), QString(), QStringLiteral("USUARIO"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"));
    const QCommandLineOption passwordEnv(QStringLiteral("password-env"), QString(), QStringLiteral("NOME"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions(
        {database, replaceLive, drill, folder, host, port, user, passwordStdin, passwordEnv, help});
    if (!parser.parse(arguments)) return UsageError{parser.errorText() + QStringLiteral(" (veja --help)")};
    if (parser.isSet(help)) return UsageText{QString::fromUtf8(kUsage)};
    for (const QCommandLineOption* single : {&database, &folder, &host, &port, &user, &passwordEnv}) {
        if (parser.values(*single).size() > 1)
            return UsageError{
                QStringLiteral("a opção --%1 foi dada mais de uma vez.").arg(single->names().constFirst())};
    }

    RestoreRequest request;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return UsageError{QStringLiteral("informe um único ARQUIVO de backup (veja --help).")};
    request.archive = QFileInfo(files.first()).absoluteFilePath();
    request.drill = parser.isSet(drill);
    request.replaceLive = parser.isSet(replaceLive);
    if (request.drill && (parser.isSet(database) || request.replaceLive))
        return UsageError{QStringLiteral(
            "--drill restaura num banco temporário; não use --database nem --replace-live com ele.")};
    if (!request.drill) {
        if (!parser.isSet(database))
            return UsageError{QStringLiteral("informe --database NOME ou --drill (veja --help).")};
        request.database = parser.value(database);
        if (const auto problem = databaseNameProblem(request.database)) return UsageError{*problem};
    }
    if (parser.isSet(passwordStdin) && parser.isSet(passwordEnv))
        return UsageError{QStringLiteral("use --password-stdin ou --password-env, não os dois.")};
    if (parser.isSet(passwordStdin)) request.passwordFrom = RestoreRequest::PasswordFrom::Stdin;
    if (parser.isSet(passwordEnv)) {
        request.passwordFrom = RestoreRequest::PasswordFrom::Environment;
        request.passwordVariable = parser.value(passwordEnv);
        if (request.passwordVariable.isEmpty() ||
            !qEnvironmentVariableIsSet(request.passwordVariable.toLocal8Bit().constData()))
            return UsageError{QStringLiteral("a variável de ambiente \"%1\" não está definida.")
                                  .arg(request.passwordVariable)};
    }
    if (parser.isSet(host)) request.host = parser.value(host);
    if (parser.isSet(user)) request.user = parser.value(user);
    if (parser.isSet(port)) {
        request.port = parsePort(parser.value(port));
        if (!request.port)
            return UsageError{QStringLiteral("porta inválida: \"%1\"; use um número de 1 a 65535.")
                                  .arg(parser.value(port))};
    }
    QString programFolder = parser.isSet(folder) ? parser.value(folder) : defaultFolder;
    programFolder = QFileInfo(programFolder).absoluteFilePath();
    if (!programFolder.endsWith(u'/')) programFolder += u'/';
    request.programFolder = programFolder;

    const QFileInfo archive(request.archive);
    if (!archive.exists())
        return UsageError{QStringLiteral("o arquivo de backup %1 não existe.").arg(request.archive)};
    if (!archive.isFile()) return UsageError{QStringLiteral("%1 não é um arquivo.").arg(request.archive)};
    return request;
}

int runRestore(const RestoreRequest& request) {
    try {
        std::optional<QString> password;
        if (request.passwordFrom != RestoreRequest::PasswordFrom::ServerFile) {
            password = readPassword(request);
            if (!password) {
                complain(QStringLiteral("não foi possível ler a senha."));
                return kRestoreBadUsage;
            }
        }
        ConnectionSettings settings = configuredConnection(request.programFolder);
        const QString live = settings.database;
        if (request.host) settings.host = *request.host;
        if (request.user) settings.user = *request.user;
        if (request.port) settings.port = *request.port;
        if (password) settings.password = *password;
        if (settings.password.contains(QChar(u'\0'))) {
            complain(QStringLiteral("a senha do banco de dados contém um caractere nulo."));
            return kRestoreBadUsage;
        }

        QString target = request.database;
        if (request.drill) {
            target = live + QStringLiteral("_drill_") +
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
            if (const auto problem = databaseNameProblem(target)) {
                complain(*problem);
                return kRestoreBadUsage;
            }
        } else if (target == live && !request.replaceLive) {
            complain(QStringLiteral("%1 é o banco em uso (o da configuração em %2); para substituí-lo, "
                                    "repita com --replace-live.")
                         .arg(quoteIdentifier(target), request.programFolder));
            return kRestoreBadUsage;
        }

        const ArchiveEntry entry = ArchiveReader(request.archive).entry();
        const QString where = settings.host + u':' + QString::number(settings.port);
        const MysqlClient mysql(settings);
        const bool existed = !request.drill && databaseExists(mysql, target);
        if (request.drill) {
            say(QStringLiteral("Ensaio de restauração de %1 (%2, %3 bytes) no banco temporário %4 em %5.")
                    .arg(request.archive, entry.name)
                    .arg(entry.size)
                    .arg(quoteIdentifier(target), where));
        } else if (target == live) {
            say(QStringLiteral(
                    "Substituindo o banco em uso %1 em %2 pelo backup %3 (%4, %5 bytes): as tabelas "
                    "do backup serão apagadas e recriadas com o conteúdo do backup; as demais "
                    "tabelas do banco ficam como estão.")
                    .arg(quoteIdentifier(target), where, request.archive, entry.name)
                    .arg(entry.size));
        } else {
            say(QStringLiteral("Restaurando %1 (%2, %3 bytes) no banco %4 em %5%6.")
                    .arg(request.archive, entry.name)
                    .arg(entry.size)
                    .arg(quoteIdentifier(target), where,
                         existed
                             ? QStringLiteral(", que já existe: as tabelas do backup nele serão substituídas")
                             : QStringLiteral(", que será criado")));
        }

        // Tables already there are dropped by the dump's own statements: the archive is read
        // through once before, so a corrupt one never gets that far.
        if (existed) {
            say(QStringLiteral("Conferindo o backup antes de alterar %1...").arg(quoteIdentifier(target)));
            inflateEntry(request.archive, [](const char*, std::size_t) { return true; });
        }
        if (!existed) {
            mysql.run(
                QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4;").arg(quoteIdentifier(target)));
        }
        std::optional<ScratchDatabase> scratch;
        if (request.drill) scratch.emplace(mysql, target);

        InsertCounter counter;
        try {
            restoreInto(mysql, request.archive, entry, target, request.drill ? &counter : nullptr);
        } catch (const std::exception& e) {
            complain(messageOf(e));
            if (!existed && !request.drill) {
                // Half a database is worse than none: the one this run created goes.
                ScratchDatabase created(mysql, target, QStringLiteral("Banco incompleto desta restauração"));
            }
            complain(request.drill ? QStringLiteral("Ensaio de restauração falhou.")
                                   : QStringLiteral("Restauração falhou."));
            return kRestoreFailed;
        }
        if (!request.drill) {
            say(QStringLiteral("Restauração concluída no banco %1.").arg(quoteIdentifier(target)));
            return kRestoreSucceeded;
        }
        const bool match = compareCounts(mysql, target, counter);
        const bool dropped = scratch->drop();
        if (!match) {
            complain(QStringLiteral("Ensaio de restauração falhou: as contagens de linhas não conferem."));
            return kRestoreFailed;
        }
        say(QStringLiteral("Ensaio de restauração concluído: todas as tabelas conferem."));
        return dropped ? kRestoreSucceeded : kRestoreFailed;
    } catch (const std::exception& e) {
        complain(messageOf(e));
        return kRestoreFailed;
    }
}

}  // namespace tervalo
