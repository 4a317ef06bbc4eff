#include "backup/backup_run.h"

#include <exception>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "backup/archive_name.h"
#include "backup/run_window.h"
#include "backup/zip_writer.h"
#include "platform/failure.h"
#include "tickets/ticket_client.h"

namespace tervalo {

const QString BackupRun::kStatusS = QStringLiteral("update sistema_configuracao set gerando_backup = \"S\"");
const QString BackupRun::kStamp = QStringLiteral(
    "update sistema_configuracao    set data_backup = current_date(),        hora_backup = current_time() ");
const QString BackupRun::kStatusN = QStringLiteral("update sistema_configuracao set gerando_backup = \"N\"");

namespace {

const QString kUsuario = QStringLiteral("TERVALO");
const QString kVersao = QStringLiteral("1.0");
const QString kModulo = QStringLiteral("TERVALO");
const QString kTituloDump = QStringLiteral("ERRO AO GERAR BACKUP AUTOMATICO");
const QString kTituloZip = QStringLiteral("ERRO AO COMPACTAR BACKUP");
const QString kTituloCleanup = QStringLiteral("ERRO AO GERAR BACKUP");

bool fileExists(const QString& path) {
    return QFileInfo(path).isFile();
}

}  // namespace

BackupRun::BackupRun(RunWindow& window, StatementRunner& qaux, TicketClient& tickets, DumpRunner& dumper,
                     RunSystem& system)
    : window_(window), qaux_(qaux), tickets_(tickets), dumper_(dumper), system_(system) {}

void BackupRun::ticket(const Configuration& s, const QString& titulo, const QString& descricao) {
    tickets_.gravaChamado(Ticket{s._clientecomunicado, s._zem, kUsuario, kVersao, titulo, descricao, kModulo, 0,
                                 QString()});
}

void BackupRun::executarbackup(const Configuration& settings) {
    archiveWritten_ = false;
    window_.disableConfirm();
    try {
        steps(settings);
    } catch (...) {
        // The flag goes back on every way out; should that fail too, its failure is the one reported.
        qaux_.execute(kStatusN);
        throw;
    }
    qaux_.execute(kStatusN);
}

void BackupRun::steps(const Configuration& s) {
    qaux_.execute(kStatusS);

    const QString backupFolder = s._diretorio + QStringLiteral("backup/");
    if (!QFileInfo(backupFolder).isDir()) {
        QDir().mkpath(backupFolder);
        window_.appendLogLine(QStringLiteral("Criando diretório backup"));
    }

    const QString data = system_.today().toString(QStringLiteral("yyyyMMdd"));
    const QString nome_destino = archiveName(s.fantasia, s._clientecomunicado, data);
    const QString destino = backupFolder + nome_destino;
    const QString origem = dumpFilePath(s._diretorio);

    window_.appendLogLine(QStringLiteral("Origem: ") + origem);
    window_.appendLogLine(QStringLiteral("Destino: ") + destino);
    window_.advanceProgress();
    window_.pumpMessages();

    window_.appendLogLine(QStringLiteral("Verificando se existe o arquivo ") + origem + QStringLiteral("..."));
    if (fileExists(origem)) {
        QFile::remove(origem);
        window_.appendLogLine(QStringLiteral("Apagando backup anterior"));
    }
    window_.advanceProgress();
    window_.pumpMessages();

    // An archive of the same name stays until the new one is complete: Zip renames over it.
    window_.appendLogLine(QStringLiteral("Verificando se existe destino: ") + destino);
    if (fileExists(destino)) window_.appendLogLine(QStringLiteral("Apagando destino: ") + destino);
    window_.advanceProgress();
    window_.pumpMessages();

    bool dumpGood = false;
    try {
        window_.appendLogLine(QStringLiteral("Executando backup dump mysql..."));
        const SpawnResult result = dumper_.runDump(origem);
        if (!result.started)
            throw Failure(QStringLiteral("Não foi possível iniciar o mysqldump: ") + result.error);
        if (result.termSignal != 0)
            throw Failure(QStringLiteral("O mysqldump terminou com o sinal ") +
                          QString::number(result.termSignal));
        if (result.exitStatus != 0)
            throw Failure(QStringLiteral("O mysqldump terminou com o código ") +
                          QString::number(result.exitStatus));
        if (!dumpLooksComplete(origem)) throw Failure(QStringLiteral("O dump está incompleto"));
        dumpGood = true;
    } catch (const std::exception& e) {
        const QString message = messageOf(e);
        window_.appendLogLine(QStringLiteral("Erro ao gerar backup mysql dump... Erro: ") + message);
        ticket(s, kTituloDump,
               QStringLiteral("Atenção! Tervalo automático da ") + s.fantasia +
                   QStringLiteral(" não gerou backup corretamente, verifique! Erro: ") + message);
    }

    // A failed dump is never waited for, measured or archived.
    if (dumpGood) {
        int FileHandle = 0;
        for (int pass = 0; FileHandle < 1 && pass < kMaxWaitPasses; ++pass) {
            window_.pumpMessages();
            window_.appendLogLine(QStringLiteral("Localizar arquivo aberto backup.sql..."));
            window_.advanceProgress();
            FileHandle = system_.openShared(origem);
            system_.sleepMs(kWaitPauseMs);
        }
        if (FileHandle > 0) system_.closeHandle(FileHandle);
        window_.advanceProgress();
        window_.pumpMessages();

        try {
            window_.appendLogLine(QStringLiteral("Verificando tamanho do arquivo..."));
            if (system_.fileSize(origem) < kSmallestDump) {
                ticket(s, kTituloDump,
                       QStringLiteral("Atenção! Tervalo automático da ") + s.fantasia +
                           QStringLiteral(
                               " não gerou backup corretamente, pois o arquivo está menor que o esperado."));
                window_.appendLogLine(QStringLiteral(
                    "Seu computador não está adequado para gerar backup do sistema pois o arquivo está "
                    "menor que o esperado.\n\rEntre em contato com o suporte."));
                throw Failure(QStringLiteral("Operation aborted"));
            }
            window_.appendLogLine(QStringLiteral("Executar compactação com zip...."));
            Zip(origem, destino);
            archiveWritten_ = true;
        } catch (const std::exception& e) {
            const QString message = messageOf(e);
            ticket(s, kTituloZip,
                   QStringLiteral("Erro ao compactar backup da ") + s.fantasia + QStringLiteral("Erro: ") +
                       message);
            window_.appendLogLine(QStringLiteral("Erro ao compactar backup:") + message);
        }
        window_.advanceProgress();
        window_.pumpMessages();
    }

    try {
        if (fileExists(origem)) {
            QFile::remove(origem);
            window_.appendLogLine(QStringLiteral("Excluíndo arquivo ") + origem);
        }
    } catch (const std::exception& e) {
        const QString message = messageOf(e);
        ticket(s, kTituloCleanup, QStringLiteral("Erro ao gerar backup:") + message);
        window_.appendLogLine(QStringLiteral("Erro ao exccluir arquivo: ") + message);
    }
    window_.advanceProgress();
    window_.pumpMessages();

    // Only a run that wrote its archive records a backup date and time.
    if (archiveWritten_) qaux_.execute(kStamp);

    const QString uploader = system_.currentDirectory() + QStringLiteral("/Remetex.exe");
    if (fileExists(uploader)) system_.startUploader(uploader);

    window_.setProgressPosition(0);
    window_.setProgressMaximum(3);
    window_.pumpMessages();

    window_.appendLogLine(QString());
    window_.appendLogLine(QString());
    window_.appendLogLine(QString());
    window_.appendLogLine(archiveWritten_ ? QStringLiteral("Backup realizado com sucesso!")
                                          : QStringLiteral("Backup não realizado!"));
    window_.appendLogLine(QString());

    window_.advanceProgress();
    window_.pumpMessages();

    window_.closeWindow();
}

}  // namespace tervalo
