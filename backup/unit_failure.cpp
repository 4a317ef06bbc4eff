#include "backup/unit_failure.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include "backup/backup_run.h"
#include "backup/folder_state.h"
#include "backup/run_ticket.h"
#include "config/configuration.h"
#include "platform/failure.h"
#include "platform/mysql_connection.h"

namespace tervalo {

namespace {

constexpr qsizetype kLongestWord = 64;

// value as systemd's word: letters, digits and - _ . only, each other character as "?", at most
// kLongestWord of them.
QString sanitised(const QString& value) {
    QString word;
    for (const QChar c : value.left(kLongestWord)) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_' || c == u'.';
        word += plain ? c : u'?';
    }
    return word;
}

bool allDigits(const QString& value) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    return digits.match(value).hasMatch();
}

void printLine(std::FILE* stream, const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), stream);
    std::fflush(stream);
}

int fail(const QString& line) {
    std::fflush(stdout);
    printLine(stderr, QStringLiteral("Tervalo: ") + line);
    return 1;
}

// Puts the flag back when it is still "S", under the run lock; what came of it, in a sentence.
QString clearFlag(const Configuration& configuration, Connection& erp, RunSystem& system,
                  std::unique_ptr<FolderLock>& lock) {
    try {
        lock = system.lockFolder(configuration._diretorio);
    } catch (const std::exception& e) {
        return QStringLiteral(
                   "A pasta não pôde ser travada (%1): o indicador gerando_backup ficou como está.")
            .arg(messageOf(e));
    }
    if (!lock)
        return QStringLiteral(
            "Outro backup está em andamento nesta pasta: o indicador gerando_backup ficou como está.");
    try {
        const QList<QStringList> rows =
            erp.rows(QStringLiteral("select gerando_backup from sistema_configuracao"));
        bool raised = false;
        for (const QStringList& row : rows) raised = raised || row.value(0) == QLatin1String("S");
        if (!raised)
            return QStringLiteral("O indicador gerando_backup não estava em \"S\": ficou como está.");
        erp.execute(BackupRun::kStatusN);
        return QStringLiteral("O indicador gerando_backup estava em \"S\" e voltou a \"N\".");
    } catch (const std::exception& e) {
        return QStringLiteral("O indicador gerando_backup não pôde ser reposto: %1").arg(messageOf(e));
    }
}

// A run that systemd ended by a signal (SIGKILL, the OOM killer) had no chance to keep itself in
// the folder's state, and one stopped by the time limit's SIGTERM kept itself without a reason: the
// state then says why, so that --status shows the night as not written. A run that ended with an
// exit status kept itself.
QString keepEndedRun(const Configuration& configuration, const UnitEnding& ending, const QDateTime& now) {
    if (ending.result == QLatin1String("exit-code")) return {};
    const QString why = QStringLiteral("Backup interrompido: a unidade %1").arg(unitEndingText(ending));
    try {
        updateFolderState(configuration._diretorio + QStringLiteral("backup"), [&](FolderState& state) {
            std::optional<BackupRecord>& last = state.lastRun;
            // The run kept its stop moments ago: only the reason is added.
            if (last && !last->written && last->ended.isValid() && last->ended.secsTo(now) < 600) {
                if (last->firstFailure.isEmpty()) last->firstFailure = why;
                return;
            }
            last = BackupRecord{.started = QDateTime(),
                                .ended = now.toUTC(),
                                .written = false,
                                .archiveName = QString(),
                                .archiveSize = std::nullopt,
                                .rows = std::nullopt,
                                .durationMs = 0,
                                .firstFailure = why};
        });
    } catch (const std::exception& e) {
        return QStringLiteral("Estado da pasta não gravado: ") + messageOf(e);
    }
    return {};
}

}  // namespace

QString unitEndingText(const UnitEnding& ending) {
    const QString& result = ending.result;
    if (result == QLatin1String("timeout")) return QStringLiteral("excedeu o tempo limite");
    if (result == QLatin1String("oom-kill")) return QStringLiteral("foi encerrado por falta de memória");
    if (result == QLatin1String("signal") || result == QLatin1String("core-dump")) {
        const QString name = sanitised(ending.exitStatus);
        if (name.isEmpty()) return QStringLiteral("foi encerrado por um sinal");
        if (allDigits(name)) return QStringLiteral("foi encerrado pelo sinal %1").arg(name);
        return QStringLiteral("foi encerrado pelo sinal %1")
            .arg(name.startsWith(QLatin1String("SIG")) ? name : QStringLiteral("SIG") + name);
    }
    if (result == QLatin1String("exit-code")) {
        const QString status = sanitised(ending.exitStatus);
        return status.isEmpty() ? QStringLiteral("terminou com erro")
                                : QStringLiteral("terminou com o status %1").arg(status);
    }
    if (result.isEmpty()) return QStringLiteral("terminou sem resultado informado");
    return QStringLiteral("terminou com o resultado \"%1\"").arg(sanitised(result));
}

std::optional<QString> unitNameProblem(const QString& unit) {
    if (unit.isEmpty()) return QStringLiteral("--report-unit-failure pede o nome da unidade.");
    // systemd hands the instance over with its escapes undone (a blank for \x20, an accent for its
    // bytes), so any character but a control character or "/" may stand before the type.
    static const QRegularExpression name(QStringLiteral("^[^/]+\\.[a-z]+$"));
    const auto isControl = [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
               c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
    };
    const bool control = std::any_of(unit.cbegin(), unit.cend(), isControl);
    if (unit.size() > 255 || control || !name.match(unit).hasMatch()) {
        // Shown with each control character as "?" and cut at kLongestWord characters.
        QString shown;
        for (const QChar c : unit.left(kLongestWord)) shown += isControl(c) ? QChar(u'?') : c;
        return QStringLiteral(
                   "--report-unit-failure: \"%1\" não é um nome de unidade do systemd (até 255 caracteres, "
                   "nenhum deles de controle nem \"/\", com o tipo após o último ponto).")
            .arg(shown);
    }
    return std::nullopt;
}

int reportUnitFailure(const QString& programFolder, const QString& unit, const UnitEnding& ending,
                      RunSystem& system) {
    if (const std::optional<QString> problem = unitNameProblem(unit)) {
        fail(*problem);
        return 2;
    }
    Configuration configuration;
    Connection erp;
    try {
        QStringList serverFileLines;
        loadConfiguration(programFolder, configuration, serverFileLines, erp);
    } catch (const std::exception& e) {
        return fail(
            QStringLiteral("Chamado \"%1\" não foi gravado: %2").arg(kTituloInterrompido, messageOf(e)));
    }
    std::unique_ptr<FolderLock> lock;
    const QString flag = clearFlag(configuration, erp, system, lock);
    printLine(stdout, flag);
    // Under the run lock only: a run that holds it keeps its own state.
    if (lock) {
        if (const QString problem = keepEndedRun(configuration, ending, system.now()); !problem.isEmpty())
            printLine(stderr, problem);
    }
    const QString descricao = QStringLiteral("O backup da pasta %1 (unidade %2) %3. %4")
                                  .arg(configuration._diretorio, unit, unitEndingText(ending), flag);
    const TicketDelivery delivery =
        fileOrKeep(configuration, runTicket(configuration, kTituloInterrompido, descricao),
                   [](const QString& line) { printLine(stdout, line); });
    const QString line = deliveryLine(kTituloInterrompido, delivery);
    if (delivery.result == TicketDelivery::Result::Lost) return fail(line);
    printLine(stdout, line);
    return 0;
}

}  // namespace tervalo
