#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "tests/support/text.h"
#include "tests/support/ticket_stub.h"
#include "tickets/ticket_client.h"
#include "tickets/url_origin.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

const QString kElsewhere =
    s("Erro ao gravar chamado: O serviço de chamados redirecionou para outra origem: ");

TEST(UrlOrigin, SameOnlyWithSchemeHostAndPort) {
    struct Row {
        const char* asked;
        const char* target;
        bool same;
        const char* shown;  // how the target's origin appears in a message
    };
    const std::vector<Row> rows = {
        {"https://h.exemplo/v1", "https://h.exemplo:443/v2?x=1", true, "https://h.exemplo"},
        {"https://H.Exemplo:8443/", "https://h.exemplo:8443/a", true, "https://h.exemplo:8443"},
        {"https://h.exemplo/", "https://usuario:senha@h.exemplo/", true, "https://h.exemplo"},
        {"https://h.exemplo/", "http://h.exemplo/", false, "http://h.exemplo"},
        {"https://h.exemplo/", "https://h.exemplo:80/", false, "https://h.exemplo:80"},
        {"https://h.exemplo:8443/", "https://h.exemplo/", false, "https://h.exemplo"},
        {"https://h.exemplo/", "https://outro.exemplo/segredo", false, "https://outro.exemplo"},
        {"https://127.0.0.1:9/", "https://localhost:9/", false, "https://localhost:9"},
        {"https://h.exemplo/", "https://h.exemplo.outro.exemplo/", false, "https://h.exemplo.outro.exemplo"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.asked) + " -> " + r.target);
        const std::optional<UrlOrigin> asked = originOf(s(r.asked));
        const std::optional<UrlOrigin> target = originOf(s(r.target));
        ASSERT_TRUE(asked && target);
        EXPECT_EQ(*asked == *target, r.same);
        EXPECT_EQ(describeOrigin(*target), s(r.shown));
    }
    for (const char* bad : {"", "/relativo", "https://", "h.exemplo/sem-esquema"})
        EXPECT_FALSE(originOf(s(bad))) << bad;
}

struct Outcome {
    std::optional<std::int32_t> code;
    QString message;
    bool retryable = false;
};

class TicketRedirectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stub_ = std::make_unique<test::TicketStub>();
        other_ = std::make_unique<test::TicketStub>();
        // Both stubs trusted, so only the origin check can keep the document from the other one.
        caDir_ = std::make_unique<QTemporaryDir>();
        QFile both(caDir_->filePath(s("both.pem")));
        QByteArray pems;
        for (const QString& path : {stub_->caFile(), other_->caFile()}) {
            QFile pem(path);
            if (pem.open(QIODevice::ReadOnly)) pems += pem.readAll();
        }
        if (both.open(QIODevice::WriteOnly)) both.write(pems);
        caFile_ = both.fileName();
    }
    static void TearDownTestSuite() {
        stub_.reset();
        other_.reset();
        caDir_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(stub_->isRunning() && other_->isRunning() && QFile::exists(caFile_));
    }

    static Ticket ticket() {
        return Ticket{.cliente = 1234,
                      .zem = s("S"),
                      .usuario = s("TERVALO"),
                      .versao = s("1.0"),
                      .titulo = s("ERRO AO GERAR BACKUP"),
                      .descricao = s("Descrição"),
                      .modulo = s("TERVALO")};
    }
    static Outcome fileTo(const QString& url) {
        HttpsTicketClient client(TicketSettings{url, QString(), kApiKey, caFile_});
        try {
            return Outcome{client.gravaChamado(ticket()), QString(), false};
        } catch (const TicketFailure& f) {
            return Outcome{std::nullopt, f.message(), f.retryable()};
        }
    }
    // The stub's address that answers `code` with a Location of `target`.
    static QString redirectTo(const QString& target, int code = 307) {
        return s("/scenario/goto/") + QString::number(code) + s("?to=") +
               QString::fromLatin1(QUrl::toPercentEncoding(target));
    }
    static qsizetype requestsTo(const test::TicketStub& stub, const QString& path) {
        qsizetype count = 0;
        for (const test::RecordedRequest& request : stub.requests()) count += request.path == path;
        return count;
    }

    static inline std::unique_ptr<test::TicketStub> stub_;
    static inline std::unique_ptr<test::TicketStub> other_;  // another port on the same host
    static inline std::unique_ptr<QTemporaryDir> caDir_;
    static inline QString caFile_;
};

TEST_F(TicketRedirectTest, FollowsEveryRedirectWithinTheOriginWithTheSamePost) {
    const QString stub = stub_->url(QString());
    const QString localhost = QStringLiteral("https://localhost:%1").arg(stub_->port());
    const QString upper = QStringLiteral("https://LocalHost:%1").arg(stub_->port());
    struct Row {
        const char* name;
        QString asked;  // the configured origin; the document must arrive at /scenario/accepted/<name>
        QString target;
        int code;
    };
    const std::vector<Row> rows = {
        {"moved", stub, s("/scenario/accepted/moved"), 301},
        {"found", stub, s("/scenario/accepted/found"), 302},
        {"see-other", stub, s("/scenario/accepted/see-other"), 303},
        {"temporary", stub, stub + s("/scenario/accepted/temporary"), 307},
        {"permanent", stub, s("/scenario/accepted/permanent"), 308},
        // The host compares without regard to case.
        {"host-case", upper, localhost + s("/scenario/accepted/host-case"), 302},
        // A chain of hops, the second one relative to the first.
        {"chain", stub, stub + redirectTo(s("../accepted/chain"), 303), 302},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString finalPath = s("/scenario/accepted/") + s(r.name);
        const Outcome outcome = fileTo(r.asked + redirectTo(r.target, r.code));
        EXPECT_EQ(outcome.code, 5) << outcome.message.toStdString();
        QList<test::RecordedRequest> arrived;
        for (const test::RecordedRequest& request : stub_->requests())
            if (request.path == finalPath) arrived.append(request);
        ASSERT_EQ(arrived.size(), 1);
        EXPECT_EQ(arrived[0].method, s("POST"));
        EXPECT_EQ(arrived[0].body, buildTicketDocument(kApiKey, ticket()));
        EXPECT_EQ(arrived[0].headerValues(s("Content-Type")), QStringList{s("application/json")});
    }
}

TEST_F(TicketRedirectTest, ARedirectToAnotherOriginFailsBeforeAnythingIsSentThere) {
    const QString otherPort = QStringLiteral("https://127.0.0.1:%1").arg(other_->port());
    const QString plain = QStringLiteral("http://127.0.0.1:%1").arg(other_->port());
    const QString otherHost = QStringLiteral("https://localhost:%1").arg(stub_->port());
    const QString tail = s("/scenario/accepted/segredo?chave=") + kApiKey;
    struct Row {
        const char* name;
        QString path;  // asked on the stub
        QString shown;
    };
    const std::vector<Row> rows = {
        {"another port", redirectTo(otherPort + tail), otherPort},
        {"plain http", redirectTo(plain + tail, 301), plain},
        {"another host", redirectTo(otherHost + tail, 302), otherHost},
        // Checked at every hop, not only the first.
        {"after a hop", redirectTo(redirectTo(otherPort + tail, 308), 303), otherPort},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Outcome outcome = fileTo(stub_->url(r.path));
        ASSERT_FALSE(outcome.code);
        // The origin only: the path and query of the redirect stay out of the message.
        EXPECT_EQ(outcome.message, kElsewhere + r.shown);
        EXPECT_FALSE(outcome.retryable);
    }
    EXPECT_TRUE(other_->requests().isEmpty());
    EXPECT_EQ(requestsTo(*stub_, s("/scenario/accepted/segredo?chave=") + kApiKey), 0);
}

TEST_F(TicketRedirectTest, FollowsAtMostTenRedirects) {
    const qsizetype before = stub_->requests().size();
    EXPECT_EQ(fileTo(stub_->url(s("/scenario/hops/10"))).code, 5);
    EXPECT_EQ(stub_->requests().size(), before + 11);

    const Outcome outcome = fileTo(stub_->url(s("/scenario/hops/11")));
    EXPECT_FALSE(outcome.code);
    EXPECT_EQ(outcome.message, s("Erro ao gravar chamado: Number of redirects hit maximum amount: "
                                 "Maximum (10) redirects followed"));
    EXPECT_TRUE(outcome.retryable);
    EXPECT_EQ(requestsTo(*stub_, s("/scenario/hops/0")), 1);  // only the first call got that far
}

}  // namespace
