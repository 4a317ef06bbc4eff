#include "config/configuration.h"

#include "config/desencripta.h"
#include "platform/failure.h"
#include "platform/profile_reader.h"
#include "platform/text_file.h"

namespace tervalo {

namespace {

// The line of the server configuration file at a zero-based index, as the line list hands it out.
const QString& lineAt(const QStringList& lines, qsizetype index) {
    if (index >= lines.size()) throw Failure(QStringLiteral("List index out of bounds (%1)").arg(index));
    return lines[index];
}

// Drops characters at or below U+0020 at both ends, blanks and control characters alike.
QString trimControl(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20) ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20) --end;
    return text.sliced(begin, end - begin);
}

}  // namespace

QString serverFileField(const QString& line) {
    return line.mid(12, 50);
}

std::int32_t portFromText(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t value = 0;
    bool valid = i < text.size();
    for (; valid && i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        valid = u >= u'0' && u <= u'9';
        if (valid) value = value * 10 + (u - u'0');
        valid = valid && value <= limit;
    }
    if (!valid) throw Failure(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return static_cast<std::int32_t>(negative ? -value : value);
}

void loadConfiguration(const QString& programFolder, Configuration& cfg, QStringList& ListBox1,
                       Connection& erp) {
    const ProfileReader ini(programFolder + QStringLiteral("ERP.INI"));
    const QString server =
        ini.readString(QStringLiteral("SERVIDOR"), QStringLiteral("SERVIDOR LOGADO"), QString());
    cfg._zem = ini.readString(QStringLiteral("ATUALIZADOR"), QStringLiteral("ZEM"), QStringLiteral("N"));
    cfg.fantasia = ini.readString(QStringLiteral("BACKUP"), QStringLiteral("EMPRESA"), QString());
    cfg._clientecomunicado = ini.readInteger(QStringLiteral("BACKUP"), QStringLiteral("CODIGO"), 0);

    const QString chamados = QStringLiteral("CHAMADOS");
    cfg.tickets.url1 = ini.readString(chamados, QStringLiteral("URL1"), QString());
    cfg.tickets.url2 = ini.readString(chamados, QStringLiteral("URL2"), QString());
    cfg.tickets.apiKey = ini.readString(chamados, QStringLiteral("APIKEY"), QString());
    cfg.tickets.caFile = ini.readString(chamados, QStringLiteral("CAFILE"), QString());
    // The connection's built-in user and password live in ERP.INI rather than in the program.
    erp.setUser(ini.readString(QStringLiteral("CONEXAO"), QStringLiteral("USUARIO"), QStringLiteral("root")));
    erp.setPassword(ini.readString(QStringLiteral("CONEXAO"), QStringLiteral("SENHA"), QString()));

    cfg._diretorio = programFolder;
    if (server.isEmpty()) return;

    ListBox1 = loadTextLines(programFolder + server + QStringLiteral(".CFG"));
    erp.close();
    erp.setDatabase(Desencripta(serverFileField(lineAt(ListBox1, 2))));
    erp.setHost(Desencripta(serverFileField(lineAt(ListBox1, 3))));
    erp.setUser(Desencripta(serverFileField(lineAt(ListBox1, 4))));
    erp.setPassword(Desencripta(serverFileField(lineAt(ListBox1, 5))));
    erp.setPort(portFromText(Desencripta(trimControl(serverFileField(lineAt(ListBox1, 6))))));
}

}  // namespace tervalo
