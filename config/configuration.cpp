#include "config/configuration.h"

#include <algorithm>

#include "config/desencripta.h"
#include "config/server_file.h"
#include "platform/failure.h"
#include "platform/profile_reader.h"
#include "platform/text_file.h"
#include "platform/whole_number.h"

namespace tervalo {

namespace {

// The line of the server configuration file at a zero-based index, as the line list hands it out.
const QString& lineAt(const QStringList& lines, qsizetype index) {
    if (index >= lines.size()) throw Failure(QStringLiteral("List index out of bounds (%1)").arg(index));
    return lines[index];
}

// Whether a text that is not a port could still be a mistyped one, and so may be shown: a text
// of any other shape may be the password, moved into the port's line by a damaged file.
bool looksLikeANumber(const QString& text) {
    if (text.size() > 11) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') ||
                             (u >= u'A' && u <= u'F') || u == u' ' || u == u'+' || u == u'-' || u == u'$' ||
                             u == u'x' || u == u'X';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

std::int32_t portFromText(const QString& text) {
    if (const std::optional<std::int32_t> port = readWholeNumber(text, NumberGrammar::Settings)) return *port;
    throw Failure(QStringLiteral("'%1' is not a valid integer value")
                      .arg(looksLikeANumber(text) ? text : hiddenText(text)));
}

void loadConfiguration(const QString& programFolder, Configuration& configuration, QStringList& ListBox1,
                       Connection& erp) {
    const ProfileReader ini(programFolder + QStringLiteral("ERP.INI"));
    const QString server =
        ini.readString(QStringLiteral("SERVIDOR"), QStringLiteral("SERVIDOR LOGADO"), QString());
    configuration._zem =
        ini.readString(QStringLiteral("ATUALIZADOR"), QStringLiteral("ZEM"), QStringLiteral("N"));
    configuration.fantasia = ini.readString(QStringLiteral("BACKUP"), QStringLiteral("EMPRESA"), QString());
    configuration._clientecomunicado = ini.readInteger(QStringLiteral("BACKUP"), QStringLiteral("CODIGO"), 0);

    const QString backup = QStringLiteral("BACKUP");
    // Anything but a positive whole number keeps every archive.
    configuration.manterDias = std::max(0, ini.readInteger(backup, QStringLiteral("MANTER_DIAS"), 0));
    configuration.manterSemanas = std::max(0, ini.readInteger(backup, QStringLiteral("MANTER_SEMANAS"), 0));
    configuration.manterMeses = std::max(0, ini.readInteger(backup, QStringLiteral("MANTER_MESES"), 0));
    configuration.transacaoUnica =
        ini.readString(backup, QStringLiteral("TRANSACAO_UNICA"), QString()) == QStringLiteral("S");
    const std::int32_t stallMinutes = ini.readInteger(backup, QStringLiteral("LIMITE_PARADO_MINUTOS"), 30);
    configuration.limiteParadoSegundos =
        stallMinutes < 0 ? 30 * 60 : int(std::min<std::int64_t>(stallMinutes * 60ll, 1 << 30));
    configuration.pontoNoTempo =
        ini.readString(backup, QStringLiteral("PONTO_NO_TEMPO"), QString()) == QStringLiteral("S");
    // A negative figure is a mistake: the default holds.
    const std::int32_t shrinkPercent =
        ini.readInteger(backup, QStringLiteral("ALERTA_REDUCAO_PERCENTUAL"), 50);
    configuration.alertaReducaoPercentual = shrinkPercent < 0 ? 50 : shrinkPercent;

    const QString chamados = QStringLiteral("CHAMADOS");
    configuration.tickets.url1 = ini.readString(chamados, QStringLiteral("URL1"), QString());
    configuration.tickets.url2 = ini.readString(chamados, QStringLiteral("URL2"), QString());
    configuration.tickets.apiKey = ini.readString(chamados, QStringLiteral("APIKEY"), QString());
    configuration.tickets.caFile = ini.readString(chamados, QStringLiteral("CAFILE"), QString());
    const QString monitor = QStringLiteral("MONITOR");
    // Anything but a positive whole number of hours keeps the default.
    const std::int32_t alertHours = ini.readInteger(monitor, QStringLiteral("ALERTA_HORAS"), 26);
    configuration.monitor.alertaHoras = alertHours < 1 ? 26 : alertHours;
    configuration.monitor.metricas = ini.readString(monitor, QStringLiteral("METRICAS"), QString());
    configuration.monitor.url = ini.readString(monitor, QStringLiteral("URL"), QString());
    // The connection's built-in user and password live in ERP.INI rather than in the program.
    erp.setUser(ini.readString(QStringLiteral("CONEXAO"), QStringLiteral("USUARIO"), QStringLiteral("root")));
    erp.setPassword(ini.readString(QStringLiteral("CONEXAO"), QStringLiteral("SENHA"), QString()));

    configuration._diretorio = programFolder;
    if (server.isEmpty()) return;

    ListBox1 = loadTextLines(programFolder + server + QStringLiteral(".CFG"));
    erp.close();
    const auto value = [&ListBox1](server_file::Line line) {
        return Desencripta(server_file::field(lineAt(ListBox1, line)));
    };
    erp.setDatabase(value(server_file::kDatabase));
    erp.setHost(value(server_file::kHost));
    erp.setUser(value(server_file::kUser));
    erp.setPassword(value(server_file::kPassword));
    erp.setPort(portFromText(
        Desencripta(server_file::trimControl(server_file::field(lineAt(ListBox1, server_file::kPort))))));
}

}  // namespace tervalo
