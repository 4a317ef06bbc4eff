/*
 * Holds the pieces that the program's start-up uses: it reads the run tuning from the environment,
 * picks Qt's offscreen platform when there is no display, tells headless from interactive
 * platforms, builds the icon, runs the window's event loop, and runs the --report-unit-failure
 * command without a window. useOffscreenWithoutDisplay has to run before the application object
 * exists, and presentationFor then reads the platform name that results. In runProgram, a stop
 * signal can end the event loop through a socket notifier, and that signal then decides the exit
 * status when the controller reports only 0 or 1.
 */
#include "app/program.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "app/backup_form.h"
#include "app/form_controller.h"
#include "backup/unit_failure.h"
#include "platform/program_folder.h"
#include "platform/run_system.h"
#include "platform/stop_signals.h"
#include "platform/whole_number.h"

namespace tervalo {

const char kProgramUsage[] =
    "Uso: Tervalo [opções do Qt]\n"
    "     Tervalo --status [--json] [--ticket]\n"
    "\n"
    "Faz o backup do banco de dados MariaDB/MySQL do sistema: grava o dump do mysqldump num\n"
    "arquivo zip datado em backup/, na pasta do programa, registra a data do backup no banco,\n"
    "inicia o Remetex.exe da pasta de trabalho atual, quando existe, e termina.\n"
    "\n"
    "  --help                 mostra esta ajuda\n"
    "  --version              mostra a versão\n"
    "  --status               mostra a situação dos backups da pasta, sem fazer backup;\n"
    "                         código de saída 0 OK, 1 alerta, 2 crítico, 3 desconhecido\n"
    "  --json                 com --status: um objeto JSON em vez das linhas\n"
    "  --ticket               com --status: abre um chamado quando o último backup passou\n"
    "                         de [MONITOR] ALERTA_HORAS, uma vez por backup\n"
    "  --report-unit-failure UNIDADE\n"
    "                         não faz backup: abre o chamado \"BACKUP INTERROMPIDO\" da\n"
    "                         unidade do systemd UNIDADE, que terminou em falha (variáveis\n"
    "                         MONITOR_*), e repõe gerando_backup em \"N\"\n"
    "\n"
    "A pasta do programa (ERP.INI, o arquivo do servidor, backup/) é a pasta indicada pela\n"
    "variável de ambiente TERVALO_PASTA ou, sem ela, a pasta do executável. Sem DISPLAY nem\n"
    "WAYLAND_DISPLAY, roda sem janela e escreve os erros na saída de erro.\n"
    "Código de saída: 0 backup gravado, 1 backup não gravado, 128+N interrompido pelo sinal N.\n";

// Starts from RunTuning's own defaults, and each variable replaces its field only when it reads as
// valid, so a bad value never fails the run.
RunTuning runTuningFrom(const QProcessEnvironment& environment) {
    RunTuning tuning;
    const QString threads = QStringLiteral("TERVALO_THREADS");
    if (environment.contains(threads)) {
        // Read as the settings' numbers are; anything else, or a number out of range, leaves the
        // automatic count.
        const std::optional<std::int32_t> value =
            readWholeNumber(environment.value(threads), NumberGrammar::Settings);
        // For example, "8" gives 8 threads, while "0", "300" or "auto" keep the automatic count.
        if (value && *value >= 1 && *value <= 256) tuning.threads = *value;
    }
    // As qEnvironmentVariableIntValue reads it: decimal, or hexadecimal and octal with their prefixes.
    bool ok = false;
    // With base 0, "0x10" reads as 16 and "010" as 8; an absent variable is an empty string, which
    // sets ok to false and keeps the default.
    const int seconds =
        environment.value(QStringLiteral("TERVALO_LIMITE_PARADO_SEGUNDOS")).toLocal8Bit().toInt(&ok, 0);
    // A negative count such as "-5" is ignored, but "0" is kept as a limit of zero seconds.
    if (ok && seconds >= 0) tuning.stallSeconds = seconds;
    return tuning;
}

void useOffscreenWithoutDisplay() {
    // All three must be unset or empty, so a QT_QPA_PLATFORM given explicitly always wins, even
    // without a display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

Presentation presentationFor(const QString& platformName) {
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal"))
        return Presentation::Headless;
    // Any other platform name, such as xcb or wayland, counts as a person watching.
    return Presentation::Interactive;
}

QIcon programIcon() {
    QIcon icon;
    // Each size is its own PNG in the Qt resources, so QIcon can pick the closest one for each
    // place it is drawn.
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/assets/icon_%1.png").arg(size), QSize(size, size));
    return icon;
}

int runProgram(TForm_backup& form, const FormController& controller) {
    // A stop signal while the window waits for a person ends the program as well.
    std::unique_ptr<QSocketNotifier> stop;
    // A negative descriptor means stop signals are not watched through a descriptor; then only the
    // stopSignal() checks below see a signal.
    if (stopSignalDescriptor() >= 0) {
        stop = std::make_unique<QSocketNotifier>(stopSignalDescriptor(), QSocketNotifier::Read);
        // exit(0) only leaves the event loop; the status that the program returns is still worked
        // out on the lines below.
        QObject::connect(stop.get(), &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
    }
    form.show();
    // The event loop is skipped when the show handler already asked to end, when headless, or when
    // a signal came in before this point.
    if (!form.endRequested() && form.presentation() == Presentation::Interactive && stopSignal() == 0)
        QCoreApplication::exec();
    // A signal overrides only statuses 0 and 1, so signal 15 turns either into 143, while a higher
    // controller status is returned as it is.
    if (controller.exitStatus() <= 1 && stopSignal() != 0) return 128 + stopSignal();
    return controller.exitStatus();
}

int reportUnitFailureCommand(int argc, char* argv[]) {
    QString unit;
    // The i + 1 < argc bound ensures a value follows; when the option is repeated the last one
    // wins, and with no value the unit stays empty.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--report-unit-failure") == 0) unit = QString::fromLocal8Bit(argv[i + 1]);
    // The application object is needed for applicationDirPath below.
    const QCoreApplication app(argc, argv);
    const ProgramFolder folder =
        programFolder(qEnvironmentVariable("TERVALO_PASTA"), QCoreApplication::applicationDirPath());
    // Without a usable folder nothing is reported: the error goes to stderr and the command fails
    // with 1.
    if (!folder.error.isEmpty()) {
        std::fputs((QStringLiteral("Tervalo: ") + folder.error + u'\n').toUtf8().constData(), stderr);
        return 1;
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    PosixRunSystem system;
    // MONITOR_* variables that are missing pass on as empty strings, and the exit status is the
    // one reportUnitFailure returns.
    return reportUnitFailure(folder.path, unit,
                             {.result = environment.value(QStringLiteral("MONITOR_SERVICE_RESULT")),
                              .exitCode = environment.value(QStringLiteral("MONITOR_EXIT_CODE")),
                              .exitStatus = environment.value(QStringLiteral("MONITOR_EXIT_STATUS"))},
                             system);
}

}  // namespace tervalo
