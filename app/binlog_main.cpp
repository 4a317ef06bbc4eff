// tervalo-binlog: keeps the configured server's binary log beside the program folder's backups, as
// a replica reads it, until it is stopped; see --help.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "binlog/binlog_follower.h"
#include "platform/program_folder.h"
#include "platform/stop_signals.h"
#include "platform/whole_number.h"

namespace {

// Shown by --help. The exit statuses it lists are the ones main() returns: stopped, cannot start,
// bad usage.
const char* const kUsage =
    "Uso: tervalo-binlog [--program-folder PASTA]\n"
    "\n"
    "Segue o log binário do servidor configurado na pasta do programa (ERP.INI), como uma réplica o\n"
    "lê, e o guarda em backup/binlog/ até receber SIGTERM ou SIGINT. Começa nas coordenadas do backup\n"
    "mais novo (ou na posição atual do servidor) e, depois de parado, continua de onde parou.\n"
    "\n"
    "  --program-folder PASTA  a pasta do programa (padrão: TERVALO_PASTA, depois a pasta do programa)\n"
    "  -h, --help              mostra este texto\n"
    "  --version               mostra a versão\n"
    "\n"
    "O usuário do banco precisa de REPLICATION SLAVE e BINLOG MONITOR.\n"
    "Status de saída: 0 parado por sinal, 1 não pôde começar, 2 argumentos inválidos.\n";

// Every error line goes to standard error as UTF-8, prefixed with the program's name.
void printError(const QString& message) {
    std::fputs((QStringLiteral("tervalo-binlog: ") + message + u'\n').toUtf8().constData(), stderr);
}

// A limit of the environment (tests shorten them), when it is a whole number within [low, high].
template <typename T>
void readLimit(const char* name, T& value, long long low, long long high) {
    // An unset, non-numeric or out-of-range variable leaves `value` untouched, so the default
    // holds. For example, TERVALO_BINLOG_FECHAR_SEGUNDOS=0 is below the low bound of 1 and is
    // ignored.
    const QString text = qEnvironmentVariable(name);
    bool ok = false;
    const long long n = text.toLongLong(&ok);
    if (ok && n >= low && n <= high) value = T(n);
}

}  // namespace

// --version and --help are checked on the raw arguments before anything else and exit with the
// stopped status.
int main(int argc, char* argv[]) {
    if (tervalo::hasArgument(argc, argv, "--version")) {
        std::fputs(tervalo::versionText("tervalo-binlog").constData(), stdout);
        return tervalo::binlog::kFollowerStopped;
    }
    if (tervalo::hasArgument(argc, argv, "--help") || tervalo::hasArgument(argc, argv, "-h")) {
        std::fputs(kUsage, stdout);
        return tervalo::binlog::kFollowerStopped;
    }
    // Stop signals are watched from here on; the follower's stop check below asks stopSignal() for
    // a nonzero value.
    tervalo::watchStopSignals();
    QCoreApplication app(argc, argv);
    QString pasta = qEnvironmentVariable("TERVALO_PASTA");
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // A later --program-folder overrides both TERVALO_PASTA and any earlier one. A trailing
    // --program-folder with no value falls through to the invalid-argument branch.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--program-folder") && i + 1 < arguments.size()) {
            pasta = arguments[++i];
        } else if (arguments[i].startsWith(QStringLiteral("--program-folder="))) {
            // 17 is the length of "--program-folder=", so "--program-folder=/srv/x/" yields
            // "/srv/x/".
            pasta = arguments[i].mid(17);
        } else {
            printError(QStringLiteral("argumento inválido: %1 (veja --help)").arg(arguments[i]));
            return tervalo::binlog::kFollowerBadUsage;
        }
    }
    const tervalo::ProgramFolder folder =
        tervalo::programFolder(pasta, QCoreApplication::applicationDirPath());
    // A non-empty error means no usable folder was found, so the run never starts.
    if (!folder.error.isEmpty()) {
        printError(folder.error);
        return tervalo::binlog::kFollowerCannotStart;
    }
    tervalo::binlog::FollowerLimits limits;
    long long closeSeconds = limits.closeAfter.count();
    // The limits are kept in seconds as a whole number, then converted back into the duration.
    readLimit("TERVALO_BINLOG_FECHAR_SEGUNDOS", closeSeconds, 1, 24LL * 3600);
    limits.closeAfter = std::chrono::seconds(closeSeconds);
    readLimit("TERVALO_BINLOG_FECHAR_BYTES", limits.closeBytes, 4096, 1LL << 32);
    return tervalo::binlog::followBinaryLog(
        folder.path, limits, [] { return tervalo::stopSignal() != 0; },
        [](const QString& line) {
            // Each line is flushed at once, so progress shows up even when stdout is a pipe.
            std::fputs((line + u'\n').toUtf8().constData(), stdout);
            std::fflush(stdout);
        });
}
