#pragma once

#include <QString>

namespace tervalo {

// The ticket service: ERP.INI [CHAMADOS].
struct TicketSettings {
    QString url1;    // URL1: endpoint for product-line flag "S"
    QString url2;    // URL2: endpoint for any other flag
    QString apiKey;  // APIKEY: never logged or shown
    QString caFile;  // CAFILE: PEM bundle to trust instead of the system's store; empty = system
};

// Monitoring from outside: ERP.INI [MONITOR].
struct MonitorSettings {
    int alertaHoras = 26;  // ALERTA_HORAS: the newest archive older than this is critical; at least 1
    QString metricas;      // METRICAS: folder for the Prometheus text files; empty = none
    QString url;           // URL: heartbeat endpoint (HTTPS), never logged whole; empty = none
};

}  // namespace tervalo
