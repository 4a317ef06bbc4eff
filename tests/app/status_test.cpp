// Tervalo --status over program folders set up without a database: small archives with their
// manifests, the folder's state file, the outbox; the real executable, the HTTPS ticket stub and
// promtool.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "archive/zip_writer.h"
#include "backup/archive_name.h"
#include "backup/folder_metrics.h"
#include "backup/folder_state.h"
#include "dump/archive_manifest.h"
#include "tests/support/files.h"
#include "tests/support/ticket_stub.h"
#include "tickets/ticket_outbox.h"

namespace tervalo {
namespace {

constexpr std::int32_t kCode = 42;
// The quotes and the non-ASCII letter exercise escaping in the metric labels, as the expected
// label text in the metrics test shows.
const QString kCompany = QStringLiteral("Padaria Pão \"Bom\"");

// What one call of the program gave.
struct Answer {
    // Stays -1 when the program did not finish within the wait.
    int exitCode = -1;
    QStringList lines;
    QByteArray out;
    QString err;
};

// Owns a temporary program folder holding ERP.INI and a backup subfolder, plus a separate
// temporary metrics folder; both are removed when the object goes.
class StatusFolder {
public:
    // ERP.INI gets the company and code 42 matching kCode, then the optional ticket section, then
    // the metrics folder. `chamados` is concatenated directly before the monitor section, so it
    // must end in its own newline. An empty metricsFolder points the metrics at metrics_.
    explicit StatusFolder(const QString& chamados = QString(), const QString& metricsFolder = QString()) {
        EXPECT_TRUE(folder_.isValid() && metrics_.isValid());
        QDir(folder_.path()).mkpath(QStringLiteral("backup"));
        test::writeBytes(path(QStringLiteral("ERP.INI")),
                         (QStringLiteral("[BACKUP]\nEMPRESA=") + kCompany + QStringLiteral("\nCODIGO=42\n") +
                          chamados + QStringLiteral("[MONITOR]\nMETRICAS=") +
                          (metricsFolder.isEmpty() ? metrics_.path() : metricsFolder) + u'\n')
                             .toUtf8());
    }

    // With no name this gives the folder path with a trailing slash, which is what metricsFile
    // passes on.
    QString path(const QString& name = QString()) const { return folder_.path() + u'/' + name; }
    QString backup() const { return path(QStringLiteral("backup")); }
    // Always under metrics_, so it is only meaningful when the constructor was not given another
    // metrics folder.
    QString metricsFile() const {
        return metrics_.path() + u'/' + metricsFileName(MetricsProgram::Backup, path());
    }

    // An archive of the program's kind dated `daysAgo` days before today, made `hoursAgo` hours ago
    // by its manifest; with coordinates when `snapshot` is valid.
    QString addArchive(int daysAgo, int hoursAgo, std::uint64_t rows = 1500,
                       const QDateTime& snapshot = QDateTime()) const {
        // The name depends only on daysAgo, so two calls with the same daysAgo give the same name.
        const QString name = archiveName(
            kCompany, kCode, QDate::currentDate().addDays(-daysAgo).toString(QStringLiteral("yyyyMMdd")));
        // The dump is written in the folder root only to be zipped, and is removed once the
        // archive exists.
        const QString dump = path(QStringLiteral("backup.sql"));
        test::writeBytes(dump, "-- MariaDB dump 10.19\nINSERT INTO `notas` VALUES (1,'a');\n");
        // The manifest's end moment drives the archive's age: hoursAgo 27 gives an end 27 hours
        // back, and the run started 60 seconds before that.
        const QDateTime ended = QDateTime::currentDateTimeUtc().addSecs(-qint64(hoursAgo) * 3600);
        ArchiveManifest manifest;
        manifest.database = QStringLiteral("erp");
        manifest.started = manifestMoment(ended.addSecs(-60));
        manifest.ended = manifestMoment(ended);
        // Rows go only to the first table, so totalRows equals rows and the content line reads 2
        // tables with `rows` lines.
        manifest.tables = {{QStringLiteral("notas"), rows}, {QStringLiteral("clientes"), 0}};
        manifest.totalRows = rows;
        // Coordinates are added only for a valid snapshot; without them the program reports
        // point-in-time restore as unavailable.
        if (snapshot.isValid())
            manifest.binlog = BinlogCoordinates{.file = QStringLiteral("binlog.000002"),
                                                .position = 4,
                                                .gtid = QString(),
                                                .serverId = std::nullopt,
                                                .gtidDomain = std::nullopt,
                                                .format = QString(),
                                                .snapshotUtc = snapshotText(snapshot)};
        ZipOptions options;
        options.threads = 1;
        // The callback is given the dump size, stores it in the manifest and returns the manifest
        // JSON to use as the archive comment; it is mutable because it changes its own copy. The
        // second argument is ignored.
        options.comment = [manifest](std::uint64_t size, std::uint32_t) mutable {
            manifest.dumpSize = size;
            return manifestJson(manifest);
        };
        Zip(dump, backup() + u'/' + name, options);
        QFile::remove(dump);
        return name;
    }

    // Runs the real executable, which finds the folder through TERVALO_PASTA; the rest of the
    // environment is inherited.
    Answer status(const QStringList& arguments) const {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TERVALO_PASTA"), folder_.path());
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TERVALO_EXECUTABLE), arguments);
        Answer answer;
        // On timeout the answer keeps exitCode -1 and no lines, so callers that assert on the
        // lines fail.
        if (!program.waitForFinished(60000)) return answer;
        answer.exitCode = program.exitCode();
        answer.out = program.readAllStandardOutput();
        answer.err = QString::fromUtf8(program.readAllStandardError());
        // Empty parts, including the one after the final newline, are dropped, so `lines` holds
        // only text lines.
        answer.lines = QString::fromUtf8(answer.out).split(u'\n', Qt::SkipEmptyParts);
        return answer;
    }

private:
    QTemporaryDir folder_;
    QTemporaryDir metrics_;
};

// Fractions are allowed: 1.1 gives 3960 seconds back; the product is truncated to whole seconds.
QDateTime hoursAgo(double hours) {
    return QDateTime::currentDateTimeUtc().addSecs(qint64(-hours * 3600));
}

// A run record that started 1.1 hours ago and ended 1 hour ago. Size 4321 and 1500 rows are
// present only when written. 12345 ms later appears as 12.345 seconds in the metrics.
BackupRecord run(bool written, const QString& archive, const QString& failure = QString()) {
    return BackupRecord{.started = hoursAgo(1.1),
                        .ended = hoursAgo(1),
                        .written = written,
                        .archiveName = archive,
                        .archiveSize = written ? std::optional<std::uint64_t>(4321) : std::nullopt,
                        .rows = written ? std::optional<std::uint64_t>(1500) : std::nullopt,
                        .durationMs = 12345,
                        .firstFailure = failure};
}

// daysAgo is turned into hours, so 0.5 means 12 hours ago. 30250 ms appears as 30.25 restore
// seconds. A failed drill carries the reason that the alert repeats.
DrillRecord drill(bool passed, const QString& archive, double daysAgo = 1) {
    return DrillRecord{
        .moment = hoursAgo(daysAgo * 24),
        .passed = passed,
        .archiveName = archive,
        .restoreMs = 30250,
        .reason = passed ? QString() : QStringLiteral("Contagem de linhas diferente em notas")};
}

// promtool's verdict on the file: empty when it passes.
QString promtoolProblems(const QString& file) {
    // A missing promtool gives a non-empty result, so checks expecting an empty result fail
    // instead of passing silently.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty()) return QStringLiteral("promtool is not installed");
    QProcess check;
    // The metrics file is fed on standard input to `promtool check metrics`.
    check.setStandardInputFile(file);
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!check.waitForFinished(30000)) return QStringLiteral("promtool did not end");
    if (check.exitCode() == 0) return {};
    return QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
}

// Table-driven: each case sets up a fresh folder, then runs --status as text and as JSON. The exit
// code and the JSON status must agree, as in 0 OK, 1 ALERTA, 2 CRÍTICO, 3 DESCONHECIDO. The
// expected lines are prefixes that may match any output line.
TEST(Status, EachFolderGivesItsVerdictLinesJsonAndExitStatus) {
    struct Case {
        const char* name;
        std::function<void(const StatusFolder&)> setUp;
        int exitCode;
        const char* firstLine;           // how the first line starts
        std::vector<const char*> lines;  // each the start of one of the lines
        const char* jsonStatus;
    };
    const std::vector<Case> cases = {
        {"fresh archive",
         [](const StatusFolder& f) {
             // The newest archive is from today and 1 hour old; the older one from two days back
             // also has coordinates, so point-in-time restore has a start.
             const QString name = f.addArchive(0, 1, 1500, hoursAgo(49));
             f.addArchive(2, 49, 1400, hoursAgo(50));
             recordRun(f.backup(), run(true, name));
             recordDrill(f.backup(), drill(true, name, 0.5));
         },
         0,
         "OK: último backup há 1 hora",
         {"Último backup: Padaria", "Conteúdo: 2 tabelas, 1500 linhas, dump de ",
          "Última execução: ", "Último ensaio: ", "Chamados aguardando envio: 0", "Chamados ilegíveis: 0",
          "Restauração a um momento: de "},
         "OK"},
        {"archive 27 h old",
         [](const StatusFolder& f) {
             // 27 hours is past the 26-hour limit. No run record and no coordinates give unknown
             // last run and unavailable point-in-time restore.
             const QString name = f.addArchive(1, 27);
             recordDrill(f.backup(), drill(true, name));
         },
         2,
         "CRÍTICO: Último backup há 27 horas (limite: 26 horas)",
         {"Última execução: desconhecido", "Restauração a um momento: indisponível"},
         "CRÍTICO"},
        {"last run failed",
         [](const StatusFolder& f) {
             // At 20 hours the archive is within the limit, yet a last run with written false is
             // critical on its own.
             const QString name = f.addArchive(1, 20);
             recordRun(f.backup(), run(false, QStringLiteral("x.zip"),
                                       QStringLiteral("Erro ao compactar backup:disco cheio")));
             recordDrill(f.backup(), drill(true, name));
         },
         2,
         "CRÍTICO: A última execução não gravou o backup",
         {"Última execução: ", "Último backup: "},
         "CRÍTICO"},
        {"tickets waiting",
         [](const StatusFolder& f) {
             const QString name = f.addArchive(0, 2);
             recordDrill(f.backup(), drill(true, name));
             // One ticket left in the outbox turns an otherwise healthy folder into an alert with
             // a count of 1.
             TicketOutbox(ticketOutboxFolder(f.path())).keep(Ticket{.titulo = QStringLiteral("t")});
         },
         1,
         "ALERTA: 1 chamado(s) aguardando envio",
         {"Chamados aguardando envio: 1"},
         "ALERTA"},
        {"drill failed",
         [](const StatusFolder& f) {
             const QString name = f.addArchive(0, 2);
             recordDrill(f.backup(), drill(false, name));
         },
         1,
         "ALERTA: Último ensaio de restauração reprovado: Contagem de linhas diferente em notas",
         {"Último ensaio: "},
         "ALERTA"},
        {"old drill",
         [](const StatusFolder& f) { recordDrill(f.backup(), drill(true, f.addArchive(0, 2), 9)); },
         1,
         "ALERTA: Nenhum ensaio de restauração há 8 dias",
         {},
         "ALERTA"},
        {"no archive at all",
         [](const StatusFolder&) {},
         2,
         "CRÍTICO: Nenhum backup na pasta; Nenhum ensaio de restauração conhecido",
         {"Último backup: nenhum", "Última execução: desconhecido", "Último ensaio: desconhecido"},
         "CRÍTICO"},
        {"damaged state file",
         [](const StatusFolder& f) {
             // The state file is truncated JSON. It yields unknown last run and drill rather than
             // an unknown verdict, so only the missing drill raises an alert.
             f.addArchive(0, 2);
             test::writeBytes(f.backup() + QStringLiteral("/estado.json"), "{\"format\":1,\"last_run\":[");
         },
         1,
         "ALERTA: Nenhum ensaio de restauração conhecido",
         {"Última execução: desconhecido", "Último ensaio: desconhecido"},
         "ALERTA"},
        {"no ERP.INI",
         [](const StatusFolder& f) { QFile::remove(f.path(QStringLiteral("ERP.INI"))); },
         3,
         "DESCONHECIDO: Não foi possível ler ",
         {},
         "DESCONHECIDO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusFolder folder;
        c.setUp(folder);
        const Answer plain = folder.status({QStringLiteral("--status")});
        EXPECT_EQ(plain.exitCode, c.exitCode) << plain.out.toStdString() << plain.err.toStdString();
        // ASSERT returns from the whole test, so an empty output stops the remaining cases too.
        ASSERT_FALSE(plain.lines.isEmpty());
        EXPECT_TRUE(plain.lines.first().startsWith(QString::fromUtf8(c.firstLine)))
            << plain.lines.first().toStdString();
        for (const char* line : c.lines) {
            const QString start = QString::fromUtf8(line);
            EXPECT_TRUE(std::any_of(plain.lines.begin(), plain.lines.end(),
                                    [&start](const QString& l) { return l.startsWith(start); }))
                << line << "\n"
                << plain.out.toStdString();
        }
        const Answer json = folder.status({QStringLiteral("--status"), QStringLiteral("--json")});
        EXPECT_EQ(json.exitCode, c.exitCode);
        // Output that does not parse gives an empty object, which fails the status comparison.
        const QJsonObject object = QJsonDocument::fromJson(json.out).object();
        EXPECT_EQ(object.value(QStringLiteral("status")).toString(), QString::fromUtf8(c.jsonStatus))
            << json.out.toStdString();
        EXPECT_EQ(object.value(QStringLiteral("exit_code")).toInt(-1), c.exitCode);
        // Every verdict except unknown must leave a metrics file that promtool accepts.
        if (c.exitCode != 3) {
            EXPECT_TRUE(QFile::exists(folder.metricsFile())) << plain.err.toStdString();
            EXPECT_EQ(promtoolProblems(folder.metricsFile()), QString());
        }
    }
}

// Two archives: the newest supplies the archive figures, and the older one's snapshot is the
// point-in-time start.
TEST(Status, JsonAndMetricsCarryTheFiguresOfTheNewestArchiveAndTheLastSuccess) {
    const StatusFolder folder;
    const QDateTime snapshot = hoursAgo(49);
    const QString oldest = folder.addArchive(2, 49, 1400, snapshot);
    const QString newest = folder.addArchive(0, 1, 1500);
    BackupRecord success = run(true, newest);
    recordRun(folder.backup(), success);
    recordDrill(folder.backup(), drill(true, newest, 0.5));

    const Answer answer = folder.status({QStringLiteral("--status"), QStringLiteral("--json")});
    ASSERT_EQ(answer.exitCode, 0) << answer.out.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(answer.out).object();
    const QJsonObject archive = object.value(QStringLiteral("newest_archive")).toObject();
    EXPECT_EQ(archive.value(QStringLiteral("name")).toString(), newest);
    // The size reported is that of the archive file on disk, not the manifest's dump size.
    EXPECT_EQ(archive.value(QStringLiteral("size")).toInteger(),
              QFileInfo(folder.backup() + u'/' + newest).size());
    EXPECT_EQ(archive.value(QStringLiteral("rows")).toInteger(), 1500);
    EXPECT_EQ(archive.value(QStringLiteral("tables")).toInteger(), 2);
    EXPECT_EQ(archive.value(QStringLiteral("age_hours")).toInteger(), 1);
    EXPECT_TRUE(archive.value(QStringLiteral("read_back")).toBool());
    EXPECT_EQ(object.value(QStringLiteral("last_run")).toObject().value(QStringLiteral("outcome")).toString(),
              QStringLiteral("gravado"));
    EXPECT_EQ(object.value(QStringLiteral("last_drill"))
                  .toObject()
                  .value(QStringLiteral("restore_seconds"))
                  .toDouble(),
              30.25);
    // The expected text uses a literal Z, matching a UTC moment.
    EXPECT_EQ(
        object.value(QStringLiteral("point_in_time")).toObject().value(QStringLiteral("from")).toString(),
        snapshot.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));

    ASSERT_EQ(promtoolProblems(folder.metricsFile()), QString());
    const QString text = QString::fromUtf8(test::readBytes(folder.metricsFile()));
    // Label values escape quotes with a backslash; the trailing space separates labels from the
    // value.
    const QString labels = QStringLiteral("{company=\"Padaria Pão \\\"Bom\\\"\",code=\"42\"} ");
    // Size 4321, 1500 rows and 12.345 seconds come from the run record built by run(), not from
    // the archive file.
    for (const QString& line :
         {QStringLiteral("tervalo_backup_last_size_bytes") + labels + QStringLiteral("4321"),
          QStringLiteral("tervalo_backup_last_rows") + labels + QStringLiteral("1500"),
          QStringLiteral("tervalo_backup_last_duration_seconds") + labels + QStringLiteral("12.345"),
          QStringLiteral("tervalo_backup_last_success_timestamp_seconds") + labels +
              QString::number(success.ended.toSecsSinceEpoch()),
          QStringLiteral("tervalo_outbox_tickets") + labels + QStringLiteral("0"),
          QStringLiteral("tervalo_pitr_window_start_timestamp_seconds") + labels +
              QString::number(snapshot.toSecsSinceEpoch())})
        EXPECT_TRUE(text.contains(line + u'\n')) << line.toStdString() << "\n" << text.toStdString();
    // A drill was recorded, yet no line may carry the tervalo_drill_ prefix.
    EXPECT_FALSE(text.contains(QStringLiteral("tervalo_drill_")));
}

// One ticket stub for the ticket cases; each case counts the requests from where it starts.
class StatusTicket : public ::testing::Test {
protected:
    // One stub serves the whole suite, so it is started once and stopped after the last case.
    static void SetUpTestSuite() { stub_ = std::make_unique<test::TicketStub>(); }
    static void TearDownTestSuite() { stub_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(stub_->isRunning());
        // The count at the start lets requests() return only what this case sent.
        before_ = stub_->requests().size();
    }
    // The ticket service's settings for ERP.INI.
    static QString chamados() {
        return QStringLiteral("[CHAMADOS]\nURL1=%1\nURL2=%1\nAPIKEY=chave\nCAFILE=%2\n")
            .arg(stub_->url(), stub_->caFile());
    }
    // The requests this case made.
    QList<test::RecordedRequest> requests() const { return stub_->requests().mid(before_); }

    // Inline static, so it needs no definition outside the class.
    static inline std::unique_ptr<test::TicketStub> stub_;
    qsizetype before_ = 0;
};

// The archive is 50 hours old. Three critical calls in a row must file a single ticket for the
// episode.
TEST_F(StatusTicket, TheNoBackupTicketIsFiledOncePerEpisode) {
    const StatusFolder folder(chamados());
    const QString ticket = QStringLiteral("--ticket");
    const QString status = QStringLiteral("--status");
    // Collects dados.titulo from the JSON body of each request this case made.
    const auto titles = [this] {
        QStringList found;
        for (const test::RecordedRequest& request : requests()) {
            const QJsonObject dados =
                QJsonDocument::fromJson(request.body).object().value(QStringLiteral("dados")).toObject();
            found << dados.value(QStringLiteral("titulo")).toString();
        }
        return found;
    };

    folder.addArchive(3, 50);
    for (int call = 0; call < 3; ++call) EXPECT_EQ(folder.status({status, ticket}).exitCode, 2);
    EXPECT_EQ(titles(), QStringList{QStringLiteral("NENHUM BACKUP HÁ 50 HORAS")});

    // A new archive ends the episode; only once it too is old does the next ticket go.
    folder.addArchive(1, 2);
    // The 2-hour-old archive is within the limit, so the verdict is no longer critical and the
    // episode ends.
    EXPECT_NE(folder.status({status, ticket}).exitCode, 2);
    // Same daysAgo as before, so this writes the same archive name, now with a manifest that ended
    // 27 hours ago.
    folder.addArchive(1, 27);
    EXPECT_EQ(folder.status({status, ticket}).exitCode, 2);
    EXPECT_EQ(folder.status({status, ticket}).exitCode, 2);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("NENHUM BACKUP HÁ 50 HORAS"),
                                     QStringLiteral("NENHUM BACKUP HÁ 27 HORAS")}));
}

// With no archive and no run record there is nothing to count from, so no ticket goes. A failed
// run that started 30.5 hours ago then yields one ticket whose title names 30 hours, however many
// calls follow.
TEST_F(StatusTicket, WithoutAnyArchiveTheTicketCountsFromTheFirstRunAndNothingKnownFilesNone) {
    const StatusFolder folder(chamados());
    EXPECT_EQ(folder.status({QStringLiteral("--status"), QStringLiteral("--ticket")}).exitCode, 2);
    EXPECT_TRUE(requests().isEmpty());

    BackupRecord failed =
        run(false, QStringLiteral("x.zip"), QStringLiteral("Erro ao gerar backup mysql dump..."));
    failed.started = hoursAgo(30.5);
    recordRun(folder.backup(), failed);
    EXPECT_EQ(folder.status({QStringLiteral("--status"), QStringLiteral("--ticket")}).exitCode, 2);
    EXPECT_EQ(folder.status({QStringLiteral("--status"), QStringLiteral("--ticket")}).exitCode, 2);
    ASSERT_EQ(requests().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(requests().first().body)
                  .object()
                  .value(QStringLiteral("dados"))
                  .toObject()
                  .value(QStringLiteral("titulo"))
                  .toString(),
              QStringLiteral("NENHUM BACKUP HÁ 30 HORAS"));
}

TEST(Status, AMetricsFolderThatCannotBeWrittenIsOneLineOnStandardError) {
    // The metrics folder cannot be created, so writing the metrics fails.
    const StatusFolder folder(QString(), QStringLiteral("/nonexistent/metrics"));
    folder.addArchive(0, 1);
    const Answer answer = folder.status({QStringLiteral("--status")});
    EXPECT_EQ(answer.exitCode, 1);  // no drill known: the metrics change nothing
    EXPECT_TRUE(answer.err.startsWith(QStringLiteral("Métricas não gravadas: "))) << answer.err.toStdString();
}

}  // namespace
}  // namespace tervalo
