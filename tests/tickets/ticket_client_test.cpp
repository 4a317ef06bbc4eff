/*
 * Drives HttpsTicketClient against a shared TicketStub over HTTPS. The first test files one fixed
 * ticket per row, aimed at a stub scenario, a refused port, an unset or plain-http URL, or a
 * different trust store. Each row checks either the code gravaChamado returns or the Failure
 * message, which must start with kPrefix and never contain the API key. The second test files one
 * ticket and checks the request's method, path, TLS version, headers and body byte for byte.
 */
#include "tickets/ticket_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/failure.h"
#include "tests/support/refusing_port.h"
#include "tests/support/text.h"
#include "tests/support/ticket_stub.h"

using namespace tervalo;
using namespace tervalo::test;
using namespace std::chrono_literals;

namespace {

const QString kPrefix = s("Erro ao gravar chamado: ");

class TicketClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stub_ = std::make_unique<test::TicketStub>(); }
    static void TearDownTestSuite() { stub_.reset(); }

    void SetUp() override { ASSERT_TRUE(stub_->isRunning()); }

    // The settings hold the two endpoint URLs, the API key and the CA file used to trust the
    // server.
    static TicketSettings stubSettings(const QString& url1, const QString& url2) {
        return TicketSettings{url1, url2, kApiKey, stub_->caFile()};
    }
    static std::int32_t fileTicket(HttpsTicketClient& client, const QString& zem) {
        return client.gravaChamado(ticketFor(zem));
    }
    // Only zem varies between callers; it decides which URL setting the client posts to.
    static Ticket ticketFor(const QString& zem) {
        return Ticket{
            .cliente = 1234,
            .zem = zem,
            .usuario = s("TERVALO"),
            .versao = s("1.0"),
            .titulo = s("ERRO AO GERAR BACKUP"),
            .descricao = s("Erro ao gerar backup:Não foi possível abrir \"C:\\ERP\\backup\\backup.sql\""),
            .modulo = s("TERVALO")};
    }

    static inline std::unique_ptr<test::TicketStub> stub_;
};

}  // namespace

TEST_F(TicketClientTest, ReadsEachAnswerOfTheService) {
    test::RefusingPort refusing;
    enum class Target { Scenario, Refused, Unset, PlainHttp };
    enum class Trust { StubCa, OtherCa, SystemStore };
    struct Row {
        const char* name;
        QString zem;
        Target target;
        std::optional<std::int32_t> code;  // or a failure whose message contains `failure`
        QString failure;
        Trust trust = Trust::StubCa;
        bool shortTimeouts = false;
    };
    // A status other than 1 yields 0 rather than a failure, and numbers sent as strings are
    // accepted. The redirect row succeeds by following the stub to its accepted scenario. The
    // unset rows show that the message names the setting zem chose, with lowercase "s" choosing
    // URL2.
    const std::vector<Row> rows = {
        {"accepted", s("S"), Target::Scenario, 5, {}},
        {"accepted", s("N"), Target::Scenario, 5, {}},
        {"status_string", s("S"), Target::Scenario, 5, {}},
        {"status2", s("S"), Target::Scenario, 0, {}},
        {"codigo_string", s("S"), Target::Scenario, 77, {}},
        {"redirect", s("S"), Target::Scenario, 5, {}},
        {"codigo0", s("S"), Target::Scenario, {}, s("Chave de acesso inválida")},
        {"latin1", s("S"), Target::Scenario, {}, s("Atenção")},
        {"empty", s("S"), Target::Scenario, {}, s("Resposta não é um JSON válido")},
        {"html404", s("S"), Target::Scenario, {}, s("Resposta não é um JSON válido")},
        {"error503", s("S"), Target::Scenario, {}, s("503 Service Unavailable")},
        {"closed", s("S"), Target::Scenario, {}, s("Empty reply")},
        {"slow", s("S"), Target::Scenario, {}, s("Timeout"), Trust::StubCa, true},
        {"accepted", s("S"), Target::Scenario, {}, s("certificate"), Trust::OtherCa},
        {"accepted", s("S"), Target::Scenario, {}, s("certificate"), Trust::SystemStore},
        {"refused", s("S"), Target::Refused, {}, s("Couldn't connect")},
        {"unset", s("S"), Target::Unset, {}, s("URL1")},
        {"unset", s("s"), Target::Unset, {}, s("URL2")},
        {"plain http", s("S"), Target::PlainHttp, {}, s("http")},
    };

    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " zem=" + r.zem.toStdString());
        QString url;
        switch (r.target) {
            case Target::Scenario:
                // The stub reads the scenario from the path, so the row's name picks the answer
                // for this request only.
                url = stub_->url(s("/scenario/") + s(r.name) + s("/v1/gravaChamado.php"));
                break;
            case Target::Refused:
                url = QStringLiteral("https://127.0.0.1:%1/").arg(refusing.port());
                break;
            case Target::Unset:
                break;
            case Target::PlainHttp:
                url = QStringLiteral("http://127.0.0.1:%1/").arg(stub_->port());
                break;
        }
        // The flag picks which setting holds the address; the other one points nowhere useful.
        const QString unused = s("https://127.0.0.1:1/wrong-endpoint");
        TicketSettings settings = r.zem == s("S") ? stubSettings(url, unused) : stubSettings(unused, url);
        if (r.trust == Trust::OtherCa) settings.caFile = stub_->otherCaFile();
        // With an empty CA file the client relies on the system store, which does not hold the
        // stub's CA, so that row expects a certificate failure.
        if (r.trust == Trust::SystemStore) settings.caFile.clear();
        // Only the slow row gets the short limits of 2 s and 1 s, so its stalled answer ends in a
        // timeout quickly.
        HttpsTicketClient client(settings, r.shortTimeouts ? 2000ms : 20000ms,
                                 r.shortTimeouts ? 1000ms : 20000ms);

        try {
            const std::int32_t code = fileTicket(client, r.zem);
            // ASSERT ends the whole test at the first row whose outcome is of the wrong kind.
            ASSERT_TRUE(r.code) << "did not fail; returned " << code;
            EXPECT_EQ(code, *r.code);
        } catch (const Failure& f) {
            ASSERT_FALSE(r.code) << "failed: " << f.message().toStdString();
            EXPECT_TRUE(f.message().startsWith(kPrefix)) << f.message().toStdString();
            EXPECT_TRUE(f.message().contains(r.failure)) << f.message().toStdString();
            EXPECT_FALSE(f.message().contains(kApiKey)) << f.message().toStdString();
        }
    }

    // The redirect's target received the same POST with the same document.
    bool redirected = false;
    // Other rows post to /scenario/<name>/v1/gravaChamado.php, so a request whose path is exactly
    // /scenario/accepted can only come from following the redirect.
    for (const test::RecordedRequest& request : stub_->requests()) {
        if (request.path != s("/scenario/accepted")) continue;
        redirected = true;
        EXPECT_EQ(request.method, s("POST"));
        EXPECT_TRUE(request.body.startsWith("{\"header\":{")) << request.body.toStdString();
    }
    EXPECT_TRUE(redirected);
}

TEST_F(TicketClientTest, PostsTheDocumentWithItsHeadersToTheChosenEndpoint) {
    // zem "s" picks url2, so the request must arrive at the default path and not under /um/.
    HttpsTicketClient client(stubSettings(stub_->url(s("/um/v1/gravaChamado.php")), stub_->url()));
    const qsizetype before = stub_->requests().size();
    // The path here names no scenario, so setScenario decides the answer; it is set back with an
    // empty name afterwards.
    stub_->setScenario(s("accepted"));
    EXPECT_EQ(fileTicket(client, s("s")), 5);
    stub_->setScenario(QString());

    const QList<test::RecordedRequest> requests = stub_->requests();
    ASSERT_EQ(requests.size(), before + 1);
    const test::RecordedRequest& request = requests.last();
    EXPECT_EQ(request.method, s("POST"));
    EXPECT_EQ(request.path, s("/v1/gravaChamado.php"));
    EXPECT_EQ(request.tlsVersion, s("TLSv1.2"));  // the stub offers 1.3 too; the client stops at 1.2
    EXPECT_EQ(request.headerValues(s("Accept")),
              QStringList{s("application/json, text/plain; q=0.9, text/html;q=0.8,")});
    EXPECT_EQ(request.headerValues(s("Accept-Charset")), QStringList{s("utf-8, *;q=0.8")});
    EXPECT_EQ(request.headerValues(s("Content-Type")), QStringList{s("application/json")});
    EXPECT_EQ(request.headerValues(s("Content-Length")), QStringList{QString::number(request.body.size())});

    // The ticket is rebuilt with zem "S" yet must equal the body sent for "s", so zem is not
    // written into the document.
    const QByteArray expected = buildTicketDocument(kApiKey, ticketFor(s("S")));
    EXPECT_EQ(request.body, expected);
    // The key travels once, in the document's header, and nowhere else in the request.
    EXPECT_EQ(request.body.count(kApiKey.toUtf8()), 1);
    EXPECT_TRUE(request.body.startsWith("{\"header\":{   \"apikey\":\"" + kApiKey.toUtf8() + "\"},"));
    EXPECT_FALSE(request.path.contains(kApiKey));
    // Header values are scanned too, so the key cannot travel in any header.
    for (const auto& header : request.headers)
        EXPECT_FALSE(header.second.contains(kApiKey)) << header.first.toStdString();
}
