/*
 * Runs the tervalo-servercfg program as a separate process and checks the file it writes. The file
 * has seven CR LF lines in the ANSI code page; the last five hold 12 characters and then the
 * scrambled database, host, user, password and port. The file must be readable and writable only
 * by its owner, and loadConfiguration must read it back. The second test feeds bad options, values
 * and passwords and expects each to be refused with exit code 2 and an error naming the cause. The
 * error must not repeat the password, and the target file and folder must be left unchanged.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "config/configuration.h"
#include "config/desencripta.h"
#include "platform/codepage.h"
#include "tests/config/config_test_util.h"

using namespace tervalo;

namespace {

QStringList valueArgs(const QString& file) {
    // The fixed values and the target file; the password is not among them and comes from standard
    // input or an environment variable.
    return {QStringLiteral("--database"),     QStringLiteral("erp_são"), QStringLiteral("--host"),
            QStringLiteral("db.exemplo.com"), QStringLiteral("--user"),  QStringLiteral("tervalo"),
            QStringLiteral("--port"),         QStringLiteral("3307"),    file};
}

}  // namespace

TEST(ServerConfigWriter, WritesTheLayoutThatLoadConfigurationReads) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SRV1.CFG"));
    const QString password = QStringLiteral("Senh@ é ~1");
    // Only the first input line is the password: the CR before its LF is dropped and the next line
    // is ignored.
    const test::CommandResult r = test::runServerCfg(valueArgs(file), password.toUtf8() + "\r\nnext line\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The mask 0x7077 keeps the owner, group and other bits and leaves out Qt's user bits; a new
    // file must be readable and writable by its owner only.
    EXPECT_EQ(QFileInfo(file).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const QByteArray bytes = test::readBytes(file);
    ASSERT_TRUE(bytes.endsWith("\r\n"));
    // After the final CR LF is removed, splitting on LF leaves each of the first six lines ending
    // in CR.
    const QList<QByteArray> raw = bytes.chopped(2).split('\n');
    ASSERT_EQ(raw.size(), 7);
    const QString plain[] = {QStringLiteral("erp_são"), QStringLiteral("db.exemplo.com"),
                             QStringLiteral("tervalo"), password, QStringLiteral("3307")};
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(i == 6 || raw[i].endsWith('\r')) << i;
        const QString line = codepage::fromAnsi(i == 6 ? raw[i] : raw[i].chopped(1));
        // The two header lines are not checked. From the third line on, the text after 12
        // characters unscrambles to the value, and the line has no padding beyond it.
        if (i >= 2) {
            EXPECT_EQ(Desencripta(line.mid(12)), plain[i - 2]) << i;
            EXPECT_EQ(line.size(), 12 + plain[i - 2].size()) << i;
        }
    }
    // Neither the UTF-8 nor the ANSI bytes of the password appear in the file.
    EXPECT_FALSE(bytes.contains(password.toUtf8()));
    EXPECT_FALSE(bytes.contains(codepage::toAnsi(password)));

    test::writeBytes(dir.filePath(QStringLiteral("ERP.INI")), "[SERVIDOR]\r\nSERVIDOR LOGADO=SRV1\r\n");
    Configuration cfg;
    QStringList lines;
    Connection erp;
    loadConfiguration(dir.path() + u'/', cfg, lines, erp);
    test::expectSettings(erp.settings(), {plain[0], plain[1], plain[2], password, 3307});

    // The password from a named environment variable gives the same file, and a replaced file
    // keeps its permissions.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QProcessEnvironment env;
    env.insert(QStringLiteral("TERVALO_TESTE_SENHA"), password);
    const test::CommandResult fromEnv = test::runServerCfg(
        QStringList{QStringLiteral("--password-env"), QStringLiteral("TERVALO_TESTE_SENHA")} +
            valueArgs(file),
        {}, env);
    ASSERT_EQ(fromEnv.exitCode, 0) << fromEnv.err.toStdString();
    // The same values taken from the environment give a byte-identical file, so nothing in the
    // output varies between runs.
    EXPECT_EQ(test::readBytes(file), bytes);
    EXPECT_EQ(QFileInfo(file).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

    const test::CommandResult help = test::runServerCfg({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Uso: tervalo-servercfg"))) << help.out.toStdString();
}

TEST(ServerConfigWriter, RefusesBadValuesWithoutTouchingTheFile) {
    const QString secret = QStringLiteral("NaoMostre-42");
    // The secret has 12 characters, so 39 more letters make a 51-character password, one over the
    // limit, and a lone \xe3 byte is a cut-off UTF-8 sequence.
    const struct {
        const char* name;
        QStringList args;  // before the values and the file
        QString database;
        QByteArray input;
        QString expectedError;
    } rows[] = {
        {"password on the command line",
         {QStringLiteral("--password"), secret},
         QStringLiteral("erp"),
         "x\n",
         QStringLiteral("a senha não é aceita na linha de comando")},
        {"password joined to the option",
         {QStringLiteral("--password=") + secret},
         QStringLiteral("erp"),
         "x\n",
         QStringLiteral("a senha não é aceita na linha de comando")},
        {"short password option",
         {QStringLiteral("-p") + secret},
         QStringLiteral("erp"),
         "x\n",
         QStringLiteral("a senha não é aceita na linha de comando")},
        {"database of 51 characters", {}, QString(51, u'd'), "x\n", QStringLiteral("mais de 50 caracteres")},
        {"database outside the code page",
         {},
         QStringLiteral("erp\u4e2d"),
         "x\n",
         QStringLiteral("o Windows-1252 não representa")},
        {"control character", {}, QStringLiteral("erp\tx"), "x\n", QStringLiteral("caractere de controle")},
        {"password of 51 characters",
         {},
         QStringLiteral("erp"),
         secret.toUtf8() + QByteArray(39, 'z') + "\n",
         QStringLiteral("A senha tem mais de 50 caracteres")},
        {"password outside the code page",
         {},
         QStringLiteral("erp"),
         secret.toUtf8() + "\xe4\xb8\xad\n",
         QStringLiteral("A senha contém caracteres que o Windows-1252 não representa")},
        {"password not UTF-8",
         {},
         QStringLiteral("erp"),
         secret.toUtf8() + "\xe3\n",
         QStringLiteral("UTF-8")},
        {"port 0",
         {QStringLiteral("--port"), QStringLiteral("0")},
         QStringLiteral("erp"),
         "x\n",
         QStringLiteral("porta inválida")},
        {"port 65536",
         {QStringLiteral("--port"), QStringLiteral("65536")},
         QStringLiteral("erp"),
         "x\n",
         QStringLiteral("porta inválida")},
        {"port with a letter",
         {QStringLiteral("--port"), QStringLiteral("33a")},
         QStringLiteral("erp"),
         "x\n",
         QStringLiteral("porta inválida")},
        {"unset variable",
         {QStringLiteral("--password-env"), QStringLiteral("TERVALO_NAO_DEFINIDA")},
         QStringLiteral("erp"),
         {},
         QStringLiteral("não está definida")},
        {"both password sources",
         {QStringLiteral("--password-env"), QStringLiteral("HOME"), QStringLiteral("--password-stdin")},
         QStringLiteral("erp"),
         "x\n",
         QStringLiteral("não os dois")},
        {"unknown option",
         {QStringLiteral("--senha")},
         QStringLiteral("erp"),
         "x\n",
         QStringLiteral("--help")},
    };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SRV1.CFG"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row first resets the file to known content, so an unchanged file proves that the
        // refused run did not touch it.
        test::writeBytes(file, "previous");
        QStringList args = r.args;
        args << QStringLiteral("--database") << r.database << QStringLiteral("--user") << QStringLiteral("u")
             << file;
        const test::CommandResult result = test::runServerCfg(args, r.input);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(r.expectedError)) << result.err.toStdString();
        // The secret must not appear in the error output, even when it was given on the command
        // line.
        EXPECT_FALSE(result.err.contains(secret)) << result.err.toStdString();
        EXPECT_EQ(test::readBytes(file), QByteArray("previous"));
        // The only file in the folder is still the target, so a refused run leaves no extra file
        // behind.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("SRV1.CFG")});
    }

    const QString fresh = dir.filePath(QStringLiteral("NEW.CFG"));
    // Runs without --user and --database, without a target file, or naming two files also fail
    // with exit code 2 and create nothing.
    for (const QStringList& args :
         {QStringList{fresh}, QStringList{QStringLiteral("--user"), QStringLiteral("u")},
          QStringList{QStringLiteral("--user"), QStringLiteral("u"), fresh, fresh}}) {
        const test::CommandResult result = test::runServerCfg(args, "x\n");
        EXPECT_EQ(result.exitCode, 2) << args.join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(fresh));
    }
}
