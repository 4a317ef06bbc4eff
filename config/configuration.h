#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>

#include "config/settings.h"
#include "platform/mysql_connection.h"

namespace tervalo {

// The values that load configuration leaves for the rest of the program.
struct Configuration {
    QString _diretorio;                   // the program folder, ending with "/"
    QString fantasia;                     // ERP.INI [BACKUP] EMPRESA: the company name
    std::int32_t _clientecomunicado = 0;  // ERP.INI [BACKUP] CODIGO: the customer code
    QString _zem = QStringLiteral("N");   // ERP.INI [ATUALIZADOR] ZEM: the product-line flag
    TicketSettings tickets;               // ERP.INI [CHAMADOS]
    MonitorSettings monitor;              // ERP.INI [MONITOR]
    int manterDias = 0;                   // [BACKUP] MANTER_DIAS: prune archives older; 0 keeps all
    int manterSemanas = 0;                // [BACKUP] MANTER_SEMANAS: newest of each of N weeks; 0 = off
    int manterMeses = 0;                  // [BACKUP] MANTER_MESES: newest of each of N months; 0 = off
    bool transacaoUnica = false;          // [BACKUP] TRANSACAO_UNICA=S: one consistent snapshot
    int limiteParadoSegundos = 30 * 60;   // [BACKUP] LIMITE_PARADO_MINUTOS: stalled dump; 0 = none
    bool pontoNoTempo = false;            // [BACKUP] PONTO_NO_TEMPO=S: snapshot + binary log coordinates
    int alertaReducaoPercentual = 50;     // [BACKUP] ALERTA_REDUCAO_PERCENTUAL: shrink alarm; 0 = off
};

// Reads programFolder + "ERP.INI" and, when it names the logged-on server, that server's
// configuration file into ListBox1 and its connection values into erp. Throws Failure; whatever
// was assigned before the failure stays assigned.
void loadConfiguration(const QString& programFolder, Configuration& configuration, QStringList& ListBox1,
                       Connection& erp);

// The port's text as a settings whole number (NumberGrammar::Settings). Throws Failure
// "'<text>' is not a valid integer value", where a text that could not be a mistyped number is
// shown only by its length ("<texto de N caracteres>").
std::int32_t portFromText(const QString& text);

}  // namespace tervalo
