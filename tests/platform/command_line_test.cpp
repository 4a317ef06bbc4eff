/*
 * Tests the command-line helpers: port parsing, refusal of a password given as an argument, the
 * argument lists built for the MySQL client programs, detection of an option given twice, and the
 * help layout. Most tests are tables of rows checked in a loop, and each row's text is printed
 * when it fails. Messages are Portuguese and compared exactly.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "platform/client_arguments.h"
#include "platform/password_input.h"

using namespace tervalo;

TEST(CommandLine, PortIsDigitsOnlyFrom1To65535) {
    const struct {
        const char* text;
        std::optional<std::int32_t> port;
    } rows[] = {
        {"1", 1},
        {"3306", 3306},
        {"65535", 65535},
        {"03306", 3306},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"99999999999", std::nullopt},
        {"١٢", std::nullopt},  // digits of another script
    };
    // Only ASCII digits are accepted, with a value from 1 to 65535. Leading zeros are allowed
    // ("03306" is 3306), while a sign, a blank, hex, an empty text or another script's digits are
    // refused. "99999999999" is beyond even a 32-bit int, so overflow is refused rather than
    // wrapped.
    for (const auto& r : rows) EXPECT_EQ(readPort(QString::fromUtf8(r.text)), r.port) << r.text;
    EXPECT_EQ(invalidPortMessage(QStringLiteral("+1")),
              QStringLiteral("porta inválida: \"+1\"; use um número de 1 a 65535."));
}

TEST(CommandLine, APasswordOnTheCommandLineIsRefusedBeforeParsing) {
    const struct {
        QStringList arguments;
        bool refused;
    } rows[] = {
        {{QStringLiteral("--password")}, true},
        {{QStringLiteral("--password=x")}, true},
        {{QStringLiteral("-p")}, true},
        {{QStringLiteral("-psegredo")}, true},
        {{QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--password=")}, true},
        {{QStringLiteral("--password-stdin")}, false},
        {{QStringLiteral("--password-env"), QStringLiteral("SENHA")}, false},
        {{QStringLiteral("--port"), QStringLiteral("3306"), QStringLiteral("arquivo")}, false},
        {{}, false},
    };
    // Element 0, "-ptervalo", looks like -p with a value, yet the rows expecting false still pass,
    // so the program name is never examined. A row with no arguments is just the program and is
    // not refused. "--password=" is refused even though its value is empty.
    for (const auto& r : rows) {
        const QStringList arguments =
            QStringList{QStringLiteral("-ptervalo")} + r.arguments;  // [0]: the program
        const std::optional<QString> problem = passwordOnCommandLine(arguments);
        EXPECT_EQ(problem.has_value(), r.refused) << r.arguments.join(u' ').toStdString();
        // Whatever the message says, it never repeats the password text from "-psegredo".
        EXPECT_FALSE(problem.value_or(QString()).contains(QStringLiteral("segredo")));
    }
}

TEST(ClientArguments, EachValueIsOneArgumentAndThePasswordIsNeverThere) {
    ConnectionSettings local;
    local.host = QStringLiteral("localhost");
    local.user = QStringLiteral("us er\"; x");
    local.port = 3307;
    local.password = QStringLiteral("s3gredo");
    ConnectionSettings remote = local;
    remote.host = QStringLiteral("db exemplo");
    const QString socket = QStringLiteral("/run/my sql/s.sock");
    // The user carries a blank, a quote and a semicolon, yet is expected as one unquoted argument,
    // because no shell comes between.
    const QString user = QStringLiteral("--user=us er\"; x");
    const QString protocol = QStringLiteral("--protocol=socket");
    const QString socketArgument = QStringLiteral("--socket=") + socket;
    const struct {
        const char* name;
        QStringList arguments;
        QStringList expected;
    } rows[] = {
        {"option file first, localhost through the socket, after the port",
         clientArguments(QStringLiteral("mysqldump"), local, QStringLiteral("/dev/fd/3"), {socket}),
         {QStringLiteral("mysqldump"), QStringLiteral("--defaults-extra-file=/dev/fd/3"),
          QStringLiteral("--host=localhost"), QStringLiteral("--port=3307"), user, protocol, socketArgument}},
        {"localhost, socket unknown",
         clientArguments(QStringLiteral("mysql"), local, QString()),
         {QStringLiteral("mysql"), QStringLiteral("--host=localhost"), QStringLiteral("--port=3307"), user,
          protocol}},
        {"another host over TCP, the socket unused",
         clientArguments(QStringLiteral("mysql"), remote, QString(), {socket}),
         {QStringLiteral("mysql"), QStringLiteral("--host=db exemplo"), QStringLiteral("--port=3307"), user}},
        {"a server of our own, only on its socket",
         clientArguments(QStringLiteral("mysql"), local, QString(), {socket, true, true}),
         {QStringLiteral("mysql"), QStringLiteral("--no-defaults"), protocol, socketArgument, user}},
        {"a server of our own with an option file",
         clientArguments(QStringLiteral("mysql"), local, QStringLiteral("/dev/fd/3"), {socket, true, true}),
         {QStringLiteral("mysql"), QStringLiteral("--defaults-extra-file=/dev/fd/3"), protocol,
          socketArgument, user}},
    };
    // The expected rows fix the order. The option file comes right after the program. For
    // localhost, host, port and user are followed by --protocol=socket, then --socket only when a
    // socket is known. Another host gets neither. The rows built with two trues drop host and
    // port, put protocol and socket before user, and start with --no-defaults unless an option
    // file is given.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.arguments, r.expected);
        for (const QString& argument : r.arguments)
            EXPECT_FALSE(argument.contains(QStringLiteral("s3gredo")));
    }
}

TEST(CommandLine, AnOptionGivenTwiceIsRefusedByName) {
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PORTA"));
    const QCommandLineOption user(QStringLiteral("user"), QString(), QStringLiteral("USUARIO"));
    const struct {
        QStringList arguments;
        std::optional<QString> problem;
    } rows[] = {
        {{QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--user"), QStringLiteral("u")},
         std::nullopt},
        {{QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--port=1")},
         QStringLiteral("a opção --port foi dada mais de uma vez.")},
    };
    for (const auto& r : rows) {
        QCommandLineParser parser;
        parser.addOptions({port, user});
        // parse accepts the repeat; only repeatedOptionProblem refuses it. "--port 1" and
        // "--port=1" count as the same option.
        ASSERT_TRUE(parser.parse(QStringList{QStringLiteral("programa")} + r.arguments));
        EXPECT_EQ(repeatedOptionProblem(parser, {&port, &user}), r.problem);
    }
}

// The help's layout: names and value in the first 25 columns, or on a line of their own when they
// do not fit with a blank after them; every line of a description from the 26th column.
TEST(CommandLine, HelpLaysTheOptionsOutInTwoColumns) {
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("a porta"), QStringLiteral("PORTA"));
    const QCommandLineOption folder(QStringLiteral("program-folder"),
                                    QStringLiteral("a pasta do programa,\nem duas linhas"),
                                    QStringLiteral("PASTA"));
    const QCommandLineOption longer(QStringLiteral("ignore-foreign-references"),
                                    QStringLiteral("segue mesmo assim"));
    // Worked columns: "  --port PORTA" is 14 characters, padded with 11 blanks so that the
    // description starts at column 26. "  --program-folder PASTA" is 24, so one blank fits. "
    // --ignore-foreign-references" is 27, so its description moves to the next line, indented 25
    // blanks like the second line of a description.
    EXPECT_EQ(helpText(QStringLiteral("Uso: x\n\n"), {port, folder, longer, helpOption(), versionOption()},
                       QStringLiteral("\nFim.\n")),
              QStringLiteral("Uso: x\n"
                             "\n"
                             "  --port PORTA           a porta\n"
                             "  --program-folder PASTA a pasta do programa,\n"
                             "                         em duas linhas\n"
                             "  --ignore-foreign-references\n"
                             "                         segue mesmo assim\n"
                             "  -h, --help             mostra esta ajuda\n"
                             "  --version              mostra a versão\n"
                             "\n"
                             "Fim.\n"));
}
