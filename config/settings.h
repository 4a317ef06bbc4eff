#pragma once

#include <QString>
#include <cstdint>

namespace tervalo {

// What the database connection `erp` opens with: the built-in values until the server
// configuration file replaces them.
struct ConnectionSettings {
    QString database = QStringLiteral("erp");
    QString host = QStringLiteral("localhost");
    QString user = QStringLiteral("root");  // ERP.INI [CONEXAO] USUARIO
    QString password;                       // ERP.INI [CONEXAO] SENHA
    std::int32_t port = 3306;
};

// The ticket service: ERP.INI [CHAMADOS].
struct TicketSettings {
    QString url1;    // URL1: endpoint for product-line flag "S"
    QString url2;    // URL2: endpoint for any other flag
    QString apiKey;  // APIKEY: never logged or shown
    QString caFile;  // CAFILE: PEM bundle to trust instead of the system's store; empty = system
};

}  // namespace tervalo
