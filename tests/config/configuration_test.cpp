/*
 * Tests loadConfiguration, which reads ERP.INI from the program folder into a Configuration. When
 * [SERVIDOR] names a server, it also reads the server file NAME.CFG into the connection settings
 * and the lines list. The helpers write these files into temporary folders, and each .CFG line is
 * 12 unread characters followed by the value scrambled with Desencripta, in the ANSI code page. A
 * failure arrives as a Failure whose message load returns, so each row compares the message, the
 * resulting settings and the line count together. Separate tests pin down Desencripta's round trip
 * through the code page and the integer rules of portFromText.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <QStringEncoder>
#include <QTemporaryDir>

#include "config/desencripta.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "tests/config/config_test_util.h"

using namespace tervalo;

namespace {

// The folder that stands for the program folder, with the trailing separator the program gives it.
QString folderOf(const QTemporaryDir& dir) {
    // The trailing slash matters: _diretorio is expected to equal this exact text, and the
    // missing-file message shows the server file path as this folder followed by the name.
    return dir.path() + u'/';
}

// Runs load configuration; returns the failure's message, or an empty text.
QString load(const QString& folder, Configuration& cfg, QStringList& lines, Connection& erp) {
    // An empty return means no Failure was thrown; any other exception is not caught here and
    // fails the test.
    try {
        loadConfiguration(folder, cfg, lines, erp);
    } catch (const Failure& f) {
        return f.message();
    }
    return {};
}

// A server configuration file line: 12 characters that are not read, then the scrambled value.
QString cfgLine(const QString& plain) {
    // Desencripta both scrambles and unscrambles, as the round-trip test shows, so the loader
    // reading these lines gets the plain value back.
    return QStringLiteral("xxxxxxxxxxx:") + Desencripta(plain);
}

QStringList cfgLines(const QString& port = QStringLiteral("3307")) {
    // Seven lines: two header lines whose content is not used, then database, host, user, password
    // and port, in that order; the server file rows depend on this order.
    return {QStringLiteral("Servidor de teste"),
            QStringLiteral("----"),
            cfgLine(QStringLiteral("erp_são")),
            cfgLine(QStringLiteral("db.exemplo.com")),
            cfgLine(QStringLiteral("tervalo")),
            cfgLine(QStringLiteral("Senh@ é 1")),
            cfgLine(port)};
}

QByteArray ansi(const QStringList& lines, const char* eol = "\r\n") {
    // Every line gets the line end, the last one included; the text goes through the ANSI code
    // page, so é and ã become single bytes.
    return codepage::toAnsi(lines.join(QString::fromUtf8(eol))) + eol;
}

}  // namespace

TEST(LoadConfiguration, WithoutErpIniEverythingKeepsItsDefault) {
    QTemporaryDir dir;
    Configuration cfg;
    QStringList lines{QStringLiteral("untouched")};
    Connection erp;
    // Without ERP.INI nothing fails: _diretorio is still set, lines is left as it was rather than
    // cleared, and the connection keeps the ConnectionSettings defaults, whose user is root.
    EXPECT_EQ(load(folderOf(dir), cfg, lines, erp), QString());
    EXPECT_EQ(cfg._diretorio, folderOf(dir));
    EXPECT_EQ(cfg.fantasia, QString());
    EXPECT_EQ(cfg._clientecomunicado, 0);
    EXPECT_EQ(cfg._zem, QStringLiteral("N"));
    EXPECT_EQ(cfg.tickets.url1, QString());
    EXPECT_EQ(cfg.tickets.apiKey, QString());
    EXPECT_EQ(lines, QStringList{QStringLiteral("untouched")});
    test::expectSettings(erp.settings(), ConnectionSettings{});
    EXPECT_EQ(erp.settings().user, QStringLiteral("root"));
    EXPECT_FALSE(erp.isOpen());
}

TEST(LoadConfiguration, ReadsEveryKeyOfErpIni) {
    QTemporaryDir dir;
    // The file is in the ANSI code page, since the \xe3 byte must come back as ã; an empty
    // SERVIDOR LOGADO means no server file is read.
    test::writeBytes(dir.filePath(QStringLiteral("ERP.INI")),
                     "[ATUALIZADOR]\r\nZEM=S\r\n"
                     "[BACKUP]\r\nEMPRESA=Padaria S\xe3o Jorge\r\nCODIGO=4711\r\n"
                     "[CHAMADOS]\r\nURL1=https://a.example/1\r\nURL2=https://b.example/2\r\n"
                     "APIKEY=\"k3y\"\r\nCAFILE=/etc/ca.pem\r\n"
                     "[CONEXAO]\r\nUSUARIO=backup\r\nSENHA=segredo\r\n"
                     "[SERVIDOR]\r\nSERVIDOR LOGADO=\r\n");
    Configuration cfg;
    QStringList lines;
    Connection erp;
    EXPECT_EQ(load(folderOf(dir), cfg, lines, erp), QString());
    EXPECT_EQ(cfg._zem, QStringLiteral("S"));
    EXPECT_EQ(cfg.fantasia, QStringLiteral("Padaria São Jorge"));
    EXPECT_EQ(cfg._clientecomunicado, 4711);
    EXPECT_EQ(cfg.tickets.url1, QStringLiteral("https://a.example/1"));
    EXPECT_EQ(cfg.tickets.url2, QStringLiteral("https://b.example/2"));
    // The double quotes around the APIKEY value are removed.
    EXPECT_EQ(cfg.tickets.apiKey, QStringLiteral("k3y"));
    EXPECT_EQ(cfg.tickets.caFile, QStringLiteral("/etc/ca.pem"));
    // No server name: the built-in values, with the user and password that ERP.INI gives.
    test::expectSettings(erp.settings(), {QStringLiteral("erp"), QStringLiteral("localhost"),
                                          QStringLiteral("backup"), QStringLiteral("segredo"), 3306});
    EXPECT_TRUE(lines.isEmpty());
}

TEST(LoadConfiguration, CustomerCode) {
    const struct {
        QByteArray value;
        std::int32_t code;
    } rows[] = {
        {"12a", 0},  {"0x1F", 31}, {"-5", -5},        {" ", 0},
        {"$1F", 31}, {"X1f", 31},  {"2147483648", 0}, {"+7", 7},
    };
    for (const auto& r : rows) {
        QTemporaryDir dir;
        test::writeBytes(dir.filePath(QStringLiteral("ERP.INI")), "[BACKUP]\r\nCODIGO=" + r.value + "\r\n");
        Configuration cfg;
        // Each row starts from 99, so an expected 0 shows that an unreadable value resets the code
        // rather than leaving it. Hexadecimal is accepted with 0x, $ or X, a leading + or - is
        // accepted, and 2147483648, one past the 32-bit limit, gives 0.
        cfg._clientecomunicado = 99;
        QStringList lines;
        Connection erp;
        EXPECT_EQ(load(folderOf(dir), cfg, lines, erp), QString());
        EXPECT_EQ(cfg._clientecomunicado, r.code) << r.value.constData();
    }
}

TEST(LoadConfiguration, UnattendedOperationKeys) {
    const struct {
        QByteArray lines;
        int manterDias;
        bool transacaoUnica;
        int limiteParadoSegundos;
        // The defaults let the earlier rows leave the week and month counts out and expect 0.
        int manterSemanas = 0;
        int manterMeses = 0;
    } rows[] = {
        {"", 0, false, 30 * 60},
        {"MANTER_DIAS=30\r\nTRANSACAO_UNICA=S\r\nLIMITE_PARADO_MINUTOS=0\r\n", 30, true, 0},
        {"MANTER_DIAS= 7 \r\nTRANSACAO_UNICA=s\r\nLIMITE_PARADO_MINUTOS=5\r\n", 7, false, 300},
        {"MANTER_DIAS=-3\r\nTRANSACAO_UNICA=Sim\r\nLIMITE_PARADO_MINUTOS=-1\r\n", 0, false, 30 * 60},
        {"MANTER_DIAS=sete\r\nLIMITE_PARADO_MINUTOS=meia hora\r\n", 0, false, 30 * 60},
        {"MANTER_DIAS=1.5\r\n", 0, false, 30 * 60},
        {"MANTER_DIAS=99999999999\r\n", 0, false, 30 * 60},
        {"MANTER_DIAS=$1F\r\n", 31, false, 30 * 60},
        {"manter_semanas=4\r\nMANTER_MESES=0x0C\r\n", 0, false, 30 * 60, 4, 12},
        {"MANTER_SEMANAS=-4\r\nMANTER_MESES=um ano\r\n", 0, false, 30 * 60, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lines.constData());
        QTemporaryDir dir;
        test::writeBytes(dir.filePath(QStringLiteral("ERP.INI")), "[BACKUP]\r\n" + r.lines);
        Configuration cfg;
        QStringList lines;
        Connection erp;
        EXPECT_EQ(load(folderOf(dir), cfg, lines, erp), QString());
        // Each row shows that a number that is negative, fractional, too large or not a number
        // falls back: MANTER_DIAS to 0, LIMITE_PARADO_MINUTOS to 30 minutes. Blanks around a
        // number are allowed, minutes become seconds (5 gives 300), and 0 stays 0. Only an
        // upper-case S turns TRANSACAO_UNICA on, while key names match in any case.
        EXPECT_EQ(cfg.manterDias, r.manterDias);
        EXPECT_EQ(cfg.transacaoUnica, r.transacaoUnica);
        EXPECT_EQ(cfg.limiteParadoSegundos, r.limiteParadoSegundos);
        EXPECT_EQ(cfg.manterSemanas, r.manterSemanas);
        EXPECT_EQ(cfg.manterMeses, r.manterMeses);
    }
}

TEST(LoadConfiguration, ServerConfigurationFiles) {
    // What the settings hold when the server file gives nothing: the built-in database, host and
    // port, with the user and password from ERP.INI's [CONEXAO].
    const ConnectionSettings builtIn{QStringLiteral("erp"), QStringLiteral("localhost"),
                                     QStringLiteral("padrao"), QStringLiteral("segredo"), 3306};
    const ConnectionSettings all{QStringLiteral("erp_são"), QStringLiteral("db.exemplo.com"),
                                 QStringLiteral("tervalo"), QStringLiteral("Senh@ é 1"), 3307};
    ConnectionSettings noPort = all;
    noPort.port = 3306;
    ConnectionSettings noUser = all;
    noUser.user.clear();
    ConnectionSettings shortDatabase = all;
    shortDatabase.database.clear();
    ConnectionSettings longDatabase = all;
    // 50 characters is the longest value kept; a line of 62 characters or more keeps only the 50
    // characters after the first 12.
    longDatabase.database = QString(50, u'd');
    ConnectionSettings cutPassword = noPort;
    // A NUL in the password's bytes ends the text, so only its first four characters are read and
    // the port line is never reached.
    cutPassword.password = QStringLiteral("Senh");

    QStringEncoder utf16le(QStringConverter::Utf16LE);
    const QString text = cfgLines().join(QStringLiteral("\r\n"));
    QStringList withTail = cfgLines();
    withTail << QStringLiteral("line 8 may hold anything") << QString();
    // The header lines may be empty, and lines after the seventh are counted but not used.
    withTail[0].clear();
    withTail[1].clear();
    QStringList twelve = cfgLines();
    // A line of exactly 12 characters gives an empty value.
    twelve[4] = QStringLiteral("Usuario....:");
    QStringList tiny = cfgLines();
    // A line shorter than 12 characters gives an empty value rather than an error.
    tiny[2] = QStringLiteral("abc");
    QStringList long62 = cfgLines();
    long62[2] = cfgLine(QString(50, u'd')) + Desencripta(QStringLiteral("ignored"));
    QStringList shifted = cfgLines();
    // One extra line before the values moves each value one line down.
    shifted.insert(2, cfgLine(QStringLiteral("x")));
    QByteArray nulInPassword = ansi(cfgLines());
    // Inserts a NUL byte four bytes into the scrambled password, located by searching the ANSI
    // bytes for the scramble of its opening characters.
    nulInPassword.insert(nulInPassword.indexOf(codepage::toAnsi(Desencripta(QStringLiteral("Senh@")))) + 4,
                         '\0');

    const struct {
        const char* name;
        QByteArray bytes;
        QString error;
        ConnectionSettings expected;
        qsizetype lineCount;
    } rows[] = {
        {"seven lines, CR LF", ansi(cfgLines()), {}, all, 7},
        {"LF", ansi(cfgLines(), "\n"), {}, all, 7},
        {"CR", ansi(cfgLines(), "\r"), {}, all, 7},
        {"no end on the last line", ansi(cfgLines()).chopped(2), {}, all, 7},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + text.toUtf8(), {}, all, 7},
        {"UTF-16 LE with a mark", "\xFF\xFE" + QByteArray(utf16le.encode(text)), {}, all, 7},
        {"empty header lines, more lines after", ansi(withTail), {}, all, 9},
        {"six lines", ansi(cfgLines().mid(0, 6)), QStringLiteral("List index out of bounds (6)"), noPort, 6},
        {"two lines", ansi(cfgLines().mid(0, 2)), QStringLiteral("List index out of bounds (2)"), builtIn, 2},
        {"four lines",
         ansi(cfgLines().mid(0, 4)),
         QStringLiteral("List index out of bounds (4)"),
         {all.database, all.host, builtIn.user, builtIn.password, 3306},
         4},
        {"empty file", QByteArray(), QStringLiteral("List index out of bounds (2)"), builtIn, 0},
        {"a NUL ends the text", nulInPassword, QStringLiteral("List index out of bounds (6)"), cutPassword,
         6},
        {"user line of 12 characters", ansi(twelve), {}, noUser, 7},
        {"database line shorter than 12", ansi(tiny), {}, shortDatabase, 7},
        {"line longer than 62", ansi(long62), {}, longDatabase, 7},
        {"port line of 12 characters", ansi(cfgLines(QString())),
         QStringLiteral("'' is not a valid integer value"), noPort, 7},
        {"blanks around the scrambled port",
         ansi(cfgLines().mid(0, 6) << QStringLiteral("Porta......:  \t") +
                                          Desencripta(QStringLiteral("3307")) + QStringLiteral(" ")),
         {},
         all,
         7},
        {"blank inside the plain port", ansi(cfgLines(QStringLiteral("3307 "))),
         QStringLiteral("'3307 ' is not a valid integer value"), noPort, 7},
        {"port with a letter", ansi(cfgLines(QStringLiteral("33a7"))),
         QStringLiteral("'33a7' is not a valid integer value"), noPort, 7},
        {"port beyond 32 bits", ansi(cfgLines(QStringLiteral("4294967296"))),
         QStringLiteral("'4294967296' is not a valid integer value"), noPort, 7},
        // one extra line moves every value down: the password lands in the port's line, and the
        // message names only its length
        {"password shifted into the port line",
         ansi(shifted),
         QStringLiteral("'<texto de 9 caracteres>' is not a valid integer value"),
         {QStringLiteral("x"), all.database, all.host, all.user, 3306},
         8},
        {"negative port",
         ansi(cfgLines(QStringLiteral("-1"))),
         {},
         {all.database, all.host, all.user, all.password, -1},
         7},
    };
    // Every row uses the same ERP.INI, naming SRV1 and giving a user and password. Values read
    // before a failure are kept, and fields never reached keep the built-in or ERP.INI values. For
    // example, six lines set everything but the port and fail with index 6, while two lines fail
    // with index 2 and change nothing. The error names the first missing index.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        test::writeBytes(
            dir.filePath(QStringLiteral("ERP.INI")),
            "[SERVIDOR]\r\nSERVIDOR LOGADO=SRV1\r\n[CONEXAO]\r\nUSUARIO=padrao\r\nSENHA=segredo\r\n");
        test::writeBytes(dir.filePath(QStringLiteral("SRV1.CFG")), r.bytes);
        Configuration cfg;
        QStringList lines;
        Connection erp;
        EXPECT_EQ(load(folderOf(dir), cfg, lines, erp), r.error);
        test::expectSettings(erp.settings(), r.expected);
        // lines holds every line of the file, header and extra lines included, even when loading
        // fails.
        EXPECT_EQ(lines.size(), r.lineCount);
        EXPECT_EQ(cfg._diretorio, folderOf(dir));
        // No row opens the connection; loading only fills in its settings.
        EXPECT_FALSE(erp.isOpen());
    }
}

TEST(LoadConfiguration, MissingServerFileLeavesTheBuiltInValues) {
    QTemporaryDir dir;
    test::writeBytes(dir.filePath(QStringLiteral("ERP.INI")),
                     "[SERVIDOR]\r\nSERVIDOR LOGADO=Srv 2\r\n[BACKUP]\r\nEMPRESA=Loja\r\n");
    Configuration cfg;
    QStringList lines{QStringLiteral("previous")};
    Connection erp;
    const QString path = dir.path() + QStringLiteral("/Srv 2.CFG");
    // The missing file fails with a message naming its full path, and the name with a blank is
    // used as given. The values already read from ERP.INI stay, and lines keeps its previous
    // content.
    EXPECT_EQ(load(folderOf(dir), cfg, lines, erp),
              QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(path));
    EXPECT_EQ(cfg.fantasia, QStringLiteral("Loja"));
    EXPECT_EQ(cfg._diretorio, folderOf(dir));
    EXPECT_EQ(lines, QStringList{QStringLiteral("previous")});
    test::expectSettings(erp.settings(), ConnectionSettings{});
}

TEST(Desencripta, RoundTripsThroughTheCodePage) {
    const struct {
        QString plain;
        QString back;
    } rows[] = {
        {QString(), QString()},
        {QStringLiteral("erp"), QStringLiteral("erp")},
        {QStringLiteral("Senh@ São Ç€ ~"), QStringLiteral("Senh@ São Ç€ ~")},
        {QStringLiteral("\u0102b"), QStringLiteral("Ab")},    // best fit: a look-alike letter
        {QStringLiteral("x\u4e2dy"), QStringLiteral("x?y")},  // outside the code page
        {QString(300, u'a'), QString(255, u'a')},             // at most 255 characters
    };
    for (const auto& r : rows) {
        // Applying Desencripta twice gives back the text as it was after a trip through the code
        // page. A letter that has no mapping is replaced by a look-alike letter, a character with
        // no equivalent at all becomes ?, and the result is at most 255 characters long.
        EXPECT_EQ(Desencripta(Desencripta(r.plain)), r.back) << r.plain.toStdString();
    }
    // Fixed outputs pin the scramble itself, so a different function that is also its own inverse
    // would still fail here.
    EXPECT_EQ(Desencripta(QStringLiteral("3306")), QStringLiteral(",,/)"));
    EXPECT_EQ(Desencripta(QStringLiteral(" ")), QStringLiteral("?"));
}

// portFromText accepts an optional sign and a decimal number, or hexadecimal written with $ or 0x,
// within the signed 32-bit range; anything else throws a Failure. Some refused texts are repeated
// in the message, while others, such as one of twelve digits or one with a dot, appear only as
// their length, so a password that landed in the port line is not printed. The rows fix which
// texts fall on which side.
TEST(LoadConfiguration, PortConversion) {
    const struct {
        const char* text;
        std::optional<std::int32_t> port;
        const char* shown;  // how a refused text appears in the message
    } rows[] = {
        {"3306", 3306, nullptr},
        {"+3306", 3306, nullptr},
        {"-1", -1, nullptr},
        {"0", 0, nullptr},
        {"2147483647", 2147483647, nullptr},
        {"-2147483648", -2147483647 - 1, nullptr},
        {"$1F", 31, nullptr},
        {"0x1F", 31, nullptr},
        {"2147483648", std::nullopt, "2147483648"},
        {"", std::nullopt, ""},
        {" 3306", std::nullopt, " 3306"},
        {"-$1F", std::nullopt, "-$1F"},
        {"+", std::nullopt, "+"},
        {"33a7 x", std::nullopt, "33a7 x"},
        // anything that could not be a mistyped number may be the password: only its length shows
        {"Tervalo-teste 1", std::nullopt, "<texto de 15 caracteres>"},
        {"123456789012", std::nullopt, "<texto de 12 caracteres>"},
        {"33.06", std::nullopt, "<texto de 5 caracteres>"},
        {"sé", std::nullopt, "<texto de 2 caracteres>"},
    };
    for (const auto& r : rows) {
        const QString text = QString::fromUtf8(r.text);
        try {
            // The result is wrapped in an optional so it compares with the row's expectation; a
            // row that expects a refusal fails here if no Failure is thrown.
            EXPECT_EQ(std::optional<std::int32_t>(portFromText(text)), r.port) << r.text;
        } catch (const Failure& f) {
            EXPECT_FALSE(r.port.has_value()) << r.text;
            // A refusal must match both the absence of an expected port and the exact message
            // text.
            EXPECT_EQ(f.message(),
                      QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(r.shown)));
        }
    }
}
