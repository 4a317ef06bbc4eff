/*
 * Exercises the monitoring pings in two layers. First come table checks of the pure helpers
 * pingUrl, pingBody and successSummary, then Heartbeat objects posting to a shared TicketStub over
 * HTTPS. The fixture starts one stub for the whole suite, and SetUp notes how many requests it
 * already holds, so newRequests returns only the current test's. Each Heartbeat reports trouble
 * through a callback that appends to the fixture's log, so an empty log means every ping got
 * through. A stop callback that returns a nonzero signal number lets a test cut a ping short.
 */
#include "tickets/heartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QStringList>

#include "tests/support/refusing_port.h"
#include "tests/support/text.h"
#include "tests/support/ticket_stub.h"

using namespace tervalo;
using namespace tervalo::test;
using namespace std::chrono_literals;

namespace {

// Start and Failure drop trailing slashes and any fragment before adding their suffix, while
// Success keeps the path as written minus the fragment, and a bare host gains "/". The query
// follows the path in each case. For example, "/abc//?rid=7#parte" gives "/abc/start?rid=7" for
// Start and "/abc//?rid=7" for Success.
TEST(PingUrl, JoinsStartAndFailToThePathAndKeepsTheQuery) {
    struct Row {
        const char* url;
        std::optional<QString> start;  // nullopt: refused
        QString fail;
        QString success;
    };
    const std::vector<Row> rows = {
        {"https://hc.example/ping/abc", s("https://hc.example/ping/abc/start"),
         s("https://hc.example/ping/abc/fail"), s("https://hc.example/ping/abc")},
        {"https://hc.example/ping/abc/", s("https://hc.example/ping/abc/start"),
         s("https://hc.example/ping/abc/fail"), s("https://hc.example/ping/abc/")},
        {"https://hc.example/ping/abc?rid=7", s("https://hc.example/ping/abc/start?rid=7"),
         s("https://hc.example/ping/abc/fail?rid=7"), s("https://hc.example/ping/abc?rid=7")},
        {"https://hc.example/ping/abc//?rid=7#parte", s("https://hc.example/ping/abc/start?rid=7"),
         s("https://hc.example/ping/abc/fail?rid=7"), s("https://hc.example/ping/abc//?rid=7")},
        {"https://hc.example", s("https://hc.example/start"), s("https://hc.example/fail"),
         s("https://hc.example/")},
        {"https://hc.example:8443/p", s("https://hc.example:8443/p/start"),
         s("https://hc.example:8443/p/fail"), s("https://hc.example:8443/p")},
        {"hc.example/ping/abc", std::nullopt, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const QString url = s(row.url);
        EXPECT_EQ(pingUrl(url, PingKind::Start), row.start);
        if (!row.start) continue;
        EXPECT_EQ(pingUrl(url, PingKind::Failure), row.fail);
        EXPECT_EQ(pingUrl(url, PingKind::Success), row.success);
    }
}

// The first call shows that empty and blank-only lines are dropped and that every kept line ends
// in a newline.
TEST(PingBody, KeepsTheNewestLinesWithinTheCap) {
    EXPECT_EQ(pingBody({s("Origem: /erp/backup/backup.sql"), QString(), s("  "), s("Backup não realizado!")}),
              s("Origem: /erp/backup/backup.sql\nBackup não realizado!\n").toUtf8());

    // 300 lines of 100 bytes: the newest 99 fit beside the note that counts the others.
    QStringList many;
    // Each line is "linha NNN " padded with x to 99 characters, so with its newline it takes
    // exactly 100 bytes.
    for (int i = 0; i < 300; ++i)
        many << QStringLiteral("linha %1 ").arg(i, 3, 10, QLatin1Char('0')).leftJustified(99, u'x');
    const QByteArray body = pingBody(many);
    EXPECT_LE(body.size(), kMaxPingBody);
    EXPECT_TRUE(body.startsWith("(201 linhas anteriores omitidas)\nlinha 201 "));
    EXPECT_TRUE(body.endsWith(many.last().toUtf8() + '\n'));

    // One line longer than the cap: its beginning, never half a character.
    const QByteArray cut = pingBody({QString(12000, u'ã')});
    EXPECT_LE(cut.size(), kMaxPingBody);
    EXPECT_GT(cut.size(), kMaxPingBody - 100);
    EXPECT_TRUE(cut.startsWith("(0 linhas anteriores omitidas)\nãã"));
    EXPECT_TRUE(QUtf8StringView(cut).isValidUtf8());
}

// Sizes and row counts get a dot every three digits, and the duration arrives in milliseconds.
// 37149 ms prints as "37,1 s" with a decimal comma, while 3725400 ms (3725.4 s) prints as 1 h 2
// min 5 s with the fraction dropped.
TEST(SuccessSummary, SaysTheArchiveItsSizeRowsAndDuration) {
    EXPECT_EQ(
        successSummary(s("LojaCentro_77_20240315.zip"), 37895228, 1234567, 37149),
        s("Backup realizado com sucesso.\nArquivo: LojaCentro_77_20240315.zip\nTamanho: 37.895.228 bytes\n"
          "Linhas: 1.234.567\nDuração: 37,1 s\n"));
    EXPECT_TRUE(successSummary(s("a.zip"), 0, 0, 3725400).endsWith(s("Duração: 1 h 2 min 5 s\n")));
}

class HeartbeatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stub_ = std::make_unique<TicketStub>(); }
    static void TearDownTestSuite() { stub_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(stub_->isRunning());
        // The stub lives for the whole suite, so its request list keeps growing across tests; this
        // count marks where the current test's requests begin.
        already_ = stub_->requests().size();
    }

    // The requests that came in during this test.
    static QList<RecordedRequest> newRequests() { return stub_->requests().mid(already_); }
    // Builds a Heartbeat whose log callback appends to this fixture's log. By default it trusts
    // the stub's CA, and its stop callback returns 0, which never interrupts a ping.
    Heartbeat heartbeat(
        const QString& url, const QString& caFile = stub_->caFile(), StopRequested stop = [] { return 0; }) {
        return Heartbeat(
            url, caFile, [this](const QString& line) { log << line; }, std::move(stop));
    }

    QStringList log;
    static inline std::unique_ptr<TicketStub> stub_;
    static inline qsizetype already_ = 0;
};

// Under the stub's default answer every ping succeeds. The first run therefore posts start then
// success, and the second posts start then fail: four requests in that order, each suffix placed
// before the query.
TEST_F(HeartbeatTest, PostsEachPingToItsPathWithItsBody) {
    const QString url = stub_->url(s("/ping/7f3a-segredo?rid=42"));
    Heartbeat good = heartbeat(url);
    good.start();
    good.succeeded(s("Backup realizado com sucesso.\nArquivo: a.zip\n"));
    good.failed({s("não vai")});  // one end ping per run
    Heartbeat bad = heartbeat(url);
    bad.start();
    bad.failed({s("Erro ao gerar backup mysql dump... Erro: O mysqldump terminou com o código 2"), QString(),
                s("Backup não realizado!")});

    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
    const QList<RecordedRequest> requests = newRequests();
    ASSERT_EQ(requests.size(), 4);
    const QStringList paths{s("/ping/7f3a-segredo/start?rid=42"), s("/ping/7f3a-segredo?rid=42"),
                            s("/ping/7f3a-segredo/start?rid=42"), s("/ping/7f3a-segredo/fail?rid=42")};
    for (qsizetype i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, s("POST"));
        EXPECT_EQ(requests[i].path, paths[i]);
        EXPECT_EQ(requests[i].headerValues(s("Content-Type")), QStringList{s("text/plain; charset=utf-8")});
    }
    EXPECT_TRUE(requests[0].body.isEmpty());
    EXPECT_EQ(requests[1].body, "Backup realizado com sucesso.\nArquivo: a.zip\n");
    EXPECT_EQ(requests[3].body,
              s("Erro ao gerar backup mysql dump... Erro: O mysqldump terminou com o código 2\nBackup não "
                "realizado!\n")
                  .toUtf8());
}

// Each row makes the start ping fail in one way, through a scenario, a foreign CA or a refused
// port. The single log line must name only the scheme, host and port, never the path or query that
// hold "segredo" and "chave".
TEST_F(HeartbeatTest, APingThatDoesNotGetThroughIsOneLineNamingTheOrigin) {
    RefusingPort refusing;
    const QString origin = stub_->url(QString());
    struct Row {
        QString url;
        QString caFile;
        QString line;  // after "Ping de monitoramento (início) para <origin>: "
    };
    const std::vector<Row> rows = {
        {stub_->url(s("/scenario/html404/segredo?chave=k")), stub_->caFile(), s("recusado com HTTP 404")},
        {stub_->url(s("/scenario/error503/segredo?chave=k")), stub_->caFile(), s("recusado com HTTP 503")},
        {stub_->url(s("/scenario/redirect/segredo?chave=k")), stub_->caFile(),
         s("redirecionamento (HTTP 307) não seguido")},
        {stub_->url(s("/segredo?chave=k")), stub_->otherCaFile(), s("falhou: SSL peer certificate")},
        {refusing.url() + s("?chave=k"), stub_->caFile(), s("falhou: Couldn't connect to server")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line.toStdString());
        log.clear();
        Heartbeat monitor = heartbeat(row.url, row.caFile);
        monitor.start();
        ASSERT_EQ(log.size(), 1);
        const QString expectedOrigin =
            row.url.startsWith(origin) ? origin : refusing.url().section(u'/', 0, 2);
        EXPECT_TRUE(log[0].startsWith(s("Ping de monitoramento (início) para ") + expectedOrigin + s(": ") +
                                      row.line))
            << log[0].toStdString();
        EXPECT_FALSE(log[0].contains(s("segredo")) || log[0].contains(s("chave")) ||
                     log[0].contains(s("gravaChamado")));
    }
}

// URLs other than https are rejected before any request is sent. The message shows only the
// rejected URL's scheme and authority, or says it is no address, and it appears once although both
// start and failed are called. An empty URL turns monitoring off without a word.
TEST_F(HeartbeatTest, OnlyHttpsUrlsArePinged) {
    const QString http = stub_->url(s("/ping/segredo?chave=k")).replace(s("https://"), s("http://"));
    const struct {
        QString url;
        QString line;
    } rows[] = {
        {http,
         s("URL de monitoramento ignorada: só se aceita https:// (http://127.0.0.1:%1)").arg(stub_->port())},
        {s("ftp://hc.example/segredo"),
         s("URL de monitoramento ignorada: só se aceita https:// (ftp://hc.example)")},
        {s("hc.example/segredo"), s("URL de monitoramento ignorada: não é um endereço válido")},
        {QString(), QString()},
    };
    for (const auto& row : rows) {
        log.clear();
        Heartbeat monitor = heartbeat(row.url);
        monitor.start();
        monitor.failed({s("Backup não realizado!")});
        EXPECT_EQ(log, row.line.isEmpty() ? QStringList() : QStringList{row.line});
    }
    EXPECT_TRUE(newRequests().isEmpty());
}

// The stop callback starts reporting signal 15 once 300 ms have passed since the Heartbeat was
// made, while the slow scenario holds the start ping open.
TEST_F(HeartbeatTest, AStopEndsAPingAndTheFailPingAfterItIsShort) {
    // A monitor that takes the request and never answers.
    const auto began = std::chrono::steady_clock::now();
    Heartbeat monitor = heartbeat(stub_->url(s("/scenario/slow/segredo")), stub_->caFile(), [began] {
        return std::chrono::steady_clock::now() - began > 300ms ? 15 : 0;
    });
    monitor.start();
    const auto stopped = std::chrono::steady_clock::now();
    monitor.failed({s("Backup interrompido pelo sinal 15")});
    const auto ended = std::chrono::steady_clock::now();

    const QString prefix = s("Ping de monitoramento (%1) para ") + stub_->url(QString()) + s(": ");
    // The start ping is abandoned naming the signal. The fail ping is still sent after the stop,
    // gets its own 1 s limit, and reports giving up with a decimal comma.
    EXPECT_EQ(log, (QStringList{prefix.arg(s("início")) + s("interrompido pelo sinal 15"),
                                prefix.arg(s("falha")) + s("sem resposta em 1,0 s, desistiu")}));
    // The start ping's 2 s were not waited for, and the fail ping had 1 s, not the 3 s left.
    EXPECT_LT(stopped - began, 1800ms);
    EXPECT_LT(ended - stopped, 1800ms);
    // The fail ping reached the stub with /fail appended to the slow scenario's path.
    EXPECT_EQ(newRequests().last().path, s("/scenario/slow/segredo/fail"));
}

}  // namespace
