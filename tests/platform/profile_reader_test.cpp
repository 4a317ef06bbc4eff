/*
 * Tests ProfileReader, which looks up a value by section and key in an INI-style file and falls
 * back to a default. The first test writes a file that mixes CRLF, LF and bare CR line ends, with
 * comments, repeated keys and sections, several quoting forms and a non-ASCII section name. Each
 * Lookup row then states what readString must return; section and key names match ignoring case
 * and surrounding blanks. The other tests cover the length cap, how the file's encoding is chosen,
 * and readInteger parsing with its fallback.
 */
#include "platform/profile_reader.h"

#include <gtest/gtest.h>

#include <limits>

#include <QStringEncoder>
#include <QTemporaryDir>

#include "tests/support/files.h"

using namespace tervalo;

namespace {

// One lookup and its expected result; readFrom converts the char* fields from UTF-8.
struct Lookup {
    const char* section;
    const char* key;
    const char* defaultValue;
    QString expected;
};

// A new reader is made for every call, so each row reads the file from disk on its own.
QString readFrom(const QString& path, const Lookup& l) {
    return ProfileReader(path).readString(QString::fromUtf8(l.section), QString::fromUtf8(l.key),
                                          QString::fromUtf8(l.defaultValue));
}

}  // namespace

TEST(ProfileReader, FollowsTheRulesOfTheBusinessSystemsReader) {
    // The line ends change partway through to LF and then to bare CR, so every form must end a
    // line.
    const QByteArray ini =
        "; comment line\r\n"
        "orphan=before any section\r\n"
        "[Backup]\r\n"
        "  Empresa  =  Padaria Central  \r\n"
        "codigo=12\r\n"
        "CODIGO=99\r\n"
        "Aspas=\"  inner blanks stay  \"\r\n"
        "Simples='x'\r\n"
        "Misturadas=\"x'\r\n"
        "Sozinha=\"\r\n"
        "Vazias=\"\"\r\n"
        "Interna=a\"b\"\r\n"
        "Igual=a=b\r\n"
        "Vazio=\r\n"
        "no equals sign\r\n"
        "=no name\r\n"
        ";[Comentada]\r\n"
        "after=comment\r\n"
        "[ Outra ]\n"
        "chave\t=\tvalor\n"
        "[BACKUP]\r"
        "Segunda=never read\r"
        "[Configura\xc3\xa7\xc3\xa3o]\n"
        "Servidor Logado = SRV1\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ERP.INI"));
    test::writeBytes(path, ini);

    // Quotes are dropped only when a value starts and ends with the same kind: "x' and a lone "
    // stay as written, "" becomes empty, and a"b" keeps its quotes because it does not start with
    // one.
    const Lookup rows[] = {
        {"BACKUP", "EMPRESA", "d", QStringLiteral("Padaria Central")},
        {"backup", "Codigo", "d", QStringLiteral("12")},  // first of two keys
        {" Backup ", " codigo ", "d", QStringLiteral("12")},
        {"Backup", "Aspas", "d", QStringLiteral("  inner blanks stay  ")},
        {"Backup", "Simples", "d", QStringLiteral("x")},
        {"Backup", "Misturadas", "d", QStringLiteral("\"x'")},
        {"Backup", "Sozinha", "d", QStringLiteral("\"")},
        {"Backup", "Vazias", "d", QString()},
        {"Backup", "Interna", "d", QStringLiteral("a\"b\"")},
        {"Backup", "Igual", "d", QStringLiteral("a=b")},
        {"Backup", "Vazio", "d", QString()},
        {"Backup", "after", "d", QStringLiteral("comment")},  // a commented section header starts nothing
        {"Comentada", "after", "d", QStringLiteral("d")},
        {"Backup", "no equals sign", "d", QStringLiteral("d")},
        {"Backup", "", "d", QStringLiteral("d")},
        {"Backup", "Segunda", "d", QStringLiteral("d")},  // only the first section of a name counts
        {"Backup", "missing", "d", QStringLiteral("d")},
        {"Missing", "EMPRESA", "d", QStringLiteral("d")},
        {"", "orphan", "d", QStringLiteral("d")},
        {"OUTRA", "CHAVE", "d", QStringLiteral("valor")},
        {"CONFIGURAÇÃO", "SERVIDOR LOGADO", "d", QStringLiteral("SRV1")},
    };
    for (const Lookup& r : rows) {
        // The section and key are printed so a failing row can be found among the others.
        EXPECT_EQ(readFrom(path, r), r.expected) << r.section << " / " << r.key;
    }
    // Both a file that does not exist and a path that names a folder give the default instead of
    // failing.
    EXPECT_EQ(readFrom(dir.filePath(QStringLiteral("NONE.INI")), {"BACKUP", "EMPRESA", "d", {}}),
              QStringLiteral("d"));
    EXPECT_EQ(readFrom(dir.path(), {"BACKUP", "EMPRESA", "d", {}}), QStringLiteral("d"));
}

TEST(ProfileReader, HandsOverAtMost2047CharactersAfterDroppingQuotes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ERP.INI"));
    test::writeBytes(
        path, "[A]\nLongo=" + QByteArray(3000, 'a') + "\nQuoted=\"" + QByteArray(2046, 'b') + "cd\"\n");
    const ProfileReader ini(path);
    EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("Longo"), {}), QString(2047, u'a'));
    // 2048 characters cut to 2047 drops only the 'd'. If the cap came first, the raw
    // 2050-character value would lose its closing quote and keep its opening one.
    EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("Quoted"), {}), QString(2046, u'b') + u'c');
}

TEST(ProfileReader, DecidesTheEncodingByMarkThenByValidUtf8) {
    const QString text = QStringLiteral("[Backup]\r\nEmpresa=São João Ç€\r\n");
    const QString expected = QStringLiteral("São João Ç€");
    QStringEncoder le(QStringConverter::Utf16LE);
    QStringEncoder be(QStringConverter::Utf16BE);
    // Only the first row has no mark and is not valid UTF-8, so the reader must fall back to a
    // single-byte code page for it. The unmarked UTF-8 row must be recognized by being valid
    // UTF-8.
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"Windows-1252", QByteArray("[Backup]\r\nEmpresa=S\xe3o Jo\xe3o \xc7\x80\r\n")},
        {"UTF-8", text.toUtf8()},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + text.toUtf8()},
        {"UTF-16 LE with mark", "\xFF\xFE" + QByteArray(le.encode(text))},
        {"UTF-16 BE with mark", "\xFE\xFF" + QByteArray(be.encode(text))},
    };
    QTemporaryDir dir;
    for (const auto& r : rows) {
        const QString path = dir.filePath(QString::fromUtf8(r.name));
        test::writeBytes(path, r.bytes);
        // The lookup is in upper case while the file says Backup and Empresa, so case-insensitive
        // matching must hold in every encoding.
        EXPECT_EQ(ProfileReader(path).readString(QStringLiteral("BACKUP"), QStringLiteral("EMPRESA"), {}),
                  expected)
            << r.name;
    }
}

TEST(ProfileReader, ReadsSettingsWholeNumbers) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ERP.INI"));
    // "0x10" loses its quotes and is read as hexadecimal 16. "12a" has trailing letters, so it is
    // rejected whole rather than read as 12.
    test::writeBytes(path, "[N]\nbom = \"0x10\"\nmau=12a\n");
    const ProfileReader ini(path);
    EXPECT_EQ(ini.readInteger(QStringLiteral("N"), QStringLiteral("bom"), 7), 16);
    EXPECT_EQ(ini.readInteger(QStringLiteral("N"), QStringLiteral("mau"), 7), 7);
    EXPECT_EQ(ini.readInteger(QStringLiteral("N"), QStringLiteral("falta"), 7), 7);
}
