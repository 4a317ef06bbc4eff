#include "tickets/ticket_outbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/files.h"
#include "tests/support/refusing_port.h"
#include "tests/support/text.h"
#include "tests/support/ticket_stub.h"

namespace tervalo {

// How a failed comparison shows a ticket: each member under its documents' name.
void PrintTo(const Ticket& ticket, std::ostream* out) {
    for (const TicketMember& member : kTicketMembers)
        *out << member.key << "=\"" << memberText(ticket, member).toStdString() << "\" ";
}

}  // namespace tervalo

using namespace tervalo;
using namespace tervalo::test;
using namespace std::chrono_literals;

namespace {

const QString kKeyOfTheDay = s("fedcba9876543210fedcba9876543210");

Ticket ticket(const QString& titulo, const QString& zem = s("S")) {
    return Ticket{
        .cliente = 1234,
        .zem = zem,
        .usuario = s("TERVALO"),
        .versao = s("1.0"),
        .titulo = titulo,
        .descricao = s("Erro ao compactar backup da Padaria São João\tErro: \"C:\\ERP\\backup\"\r\nfim\x01"),
        .modulo = s("TERVALO")};
}

// Whole tickets: a member missing from the product's member table is still compared.
void expectSameTicket(const Ticket& actual, const Ticket& expected) {
    EXPECT_EQ(actual, expected);
}

// Answers each ticket from a script: "ok" takes it, "refuse" refuses it, "away" finds the service
// out of reach, "stop" is a stop signal during the call; past the script every ticket is taken.
class ScriptedClient : public TicketClient {
public:
    QStringList answers;
    QStringList titles;

    std::int32_t gravaChamado(const Ticket& t) override {
        titles.append(t.titulo);
        const QString answer = answers.isEmpty() ? s("ok") : answers.takeFirst();
        if (answer == s("refuse"))
            throw TicketFailure(s("Erro ao gravar chamado: Chave de acesso inválida"),
                                TicketFailure::Cause::Refused);
        if (answer == s("away"))
            throw TicketFailure(s("Erro ao gravar chamado: Couldn't connect to server"),
                                TicketFailure::Cause::OutOfReach);
        if (answer == s("stop")) throw Interrupted{15};
        return 5;
    }
};

// What stands at path, as lstat's file type bits.
mode_t typeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

void writeTicketFile(const QString& path, const Ticket& t) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(TicketOutbox::serialize(t));
}

class TicketOutboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stub_ = std::make_unique<test::TicketStub>(); }
    static void TearDownTestSuite() { stub_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(stub_->isRunning());
        ASSERT_TRUE(programFolder_.isValid());
    }

    // backup/chamados/ in a fresh program folder.
    QString outboxFolder() const { return ticketOutboxFolder(programFolder_.path() + QLatin1Char('/')); }

    static HttpsTicketClient client(const QString& url1, const QString& url2, const QString& key = kApiKey,
                                    std::chrono::milliseconds timeout = 20000ms) {
        return HttpsTicketClient(TicketSettings{url1, url2, key, stub_->caFile()}, timeout, timeout);
    }
    static QString scenarioUrl(const QString& scenario) {
        return stub_->url(s("/scenario/") + scenario + s("/v1/gravaChamado.php"));
    }

    // The requests the stub received since `before` requests.
    static QList<test::RecordedRequest> requestsSince(qsizetype before) {
        return stub_->requests().mid(before);
    }

    QTemporaryDir programFolder_;
    static inline std::unique_ptr<test::TicketStub> stub_;
};

TEST_F(TicketOutboxTest, KeepsOnlyTicketsTheServiceCouldNotTake) {
    test::RefusingPort refusing;
    struct Row {
        const char* name;
        QString url;
        bool kept;  // false: the ticket fails without being kept, or (status2) is filed
        std::chrono::milliseconds timeout = 20000ms;
        bool untrustedCertificate = false;
    };
    const std::vector<Row> rows = {
        {"503", scenarioUrl(s("error503")), true},
        {"429: too many requests", scenarioUrl(s("error429")), true},
        {"408: request timeout", scenarioUrl(s("error408")), true},
        {"connection closed without an answer", scenarioUrl(s("closed")), true},
        {"connection refused", refusing.url(), true},
        {"no answer in time", scenarioUrl(s("slow")), true, 1000ms},
        {"certificate not trusted", scenarioUrl(s("accepted")), true, 20000ms, true},
        {"refused: code 0", scenarioUrl(s("codigo0")), false},
        {"not JSON: 404 page", scenarioUrl(s("html404")), false},
        {"not JSON: empty", scenarioUrl(s("empty")), false},
        {"status 2", scenarioUrl(s("status2")), false},
        {"endpoint not set", QString(), false},
        {"plain http", QStringLiteral("http://127.0.0.1:%1/").arg(stub_->port()), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir program;
        const QString folder = ticketOutboxFolder(program.path() + QLatin1Char('/'));
        TicketOutbox outbox(folder);
        HttpsTicketClient inner(
            TicketSettings{r.url, r.url, kApiKey,
                           r.untrustedCertificate ? stub_->otherCaFile() : stub_->caFile()},
            r.timeout, r.timeout);
        QStringList log;
        KeepingTicketClient keeping(inner, outbox, [&](const QString& line) { log.append(line); });

        std::optional<QString> failure;
        try {
            keeping.gravaChamado(ticket(s("ERRO AO GERAR BACKUP")));
        } catch (const TicketFailure& f) {
            failure = f.message();
            EXPECT_EQ(f.retryable(), r.kept);
        }
        if (r.kept) {
            ASSERT_TRUE(failure);
            EXPECT_TRUE(failure->startsWith(s("Erro ao gravar chamado: "))) << failure->toStdString();
        }
        EXPECT_TRUE(log.isEmpty()) << log.join(u'|').toStdString();
        // The folder exists only once a ticket had to be kept.
        EXPECT_EQ(QFileInfo(folder).isDir(), r.kept);
        EXPECT_EQ(outbox.pending().size(), r.kept ? 1 : 0);
    }
}

TEST(TicketOutboxFile, StoredFormByteForByte) {
    const Ticket kept{.cliente = -42,
                      .zem = s("N"),
                      .usuario = s("usuário"),
                      .versao = s("1.0"),
                      .titulo = s("título"),
                      .descricao = s("a\"b\\c\r\nd\x01"),
                      .modulo = s("mód"),
                      .urgencia = -7,
                      .email = s("a@b.com.br")};
    const QByteArray expected =
        "{\n"
        "    \"zem\": \"N\",\n"
        "    \"dados\": {\n"
        "        \"cliente\": \"-42\",\n"
        "        \"usuario\": \"usuário\",\n"
        "        \"versao\": \"1.0\",\n"
        "        \"titulo\": \"título\",\n"
        "        \"descricao\": \"a\\\"b\\\\c\\r\\nd\\u0001\",\n"
        "        \"modulo\": \"mód\",\n"
        "        \"urgencia\": \"-7\",\n"
        "        \"email\": \"a@b.com.br\"\n"
        "    }\n"
        "}\n";
    const QByteArray bytes = TicketOutbox::serialize(kept);
    EXPECT_EQ(bytes, expected) << bytes.toStdString();
    const std::optional<Ticket> back = TicketOutbox::deserialize(bytes);
    ASSERT_TRUE(back);
    expectSameTicket(*back, kept);
}

TEST_F(TicketOutboxTest, KeptFileIsPrivateReadableAndWithoutTheKey) {
    test::RefusingPort refusing;
    TicketOutbox outbox(outboxFolder());
    HttpsTicketClient inner = client(refusing.url(), refusing.url());
    KeepingTicketClient keeping(inner, outbox, {});
    const Ticket sent = ticket(s("ERRO AO COMPACTAR BACKUP – atenção"));
    EXPECT_THROW(keeping.gravaChamado(sent), TicketFailure);

    ASSERT_EQ(outbox.pending().size(), 1);
    const QString path = QDir(outboxFolder()).filePath(outbox.pending().first());
    EXPECT_EQ(modeOf(outboxFolder()), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    // Only the ticket file: the temporary name it was written under is gone.
    EXPECT_EQ(QDir(outboxFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              1);

    const QByteArray bytes = readBytes(path);
    EXPECT_FALSE(bytes.contains(kApiKey.toUtf8()));
    EXPECT_FALSE(bytes.contains("apikey"));
    EXPECT_TRUE(bytes.contains("\"titulo\": \"ERRO AO COMPACTAR BACKUP – atenção\"")) << bytes.toStdString();
    const std::optional<Ticket> back = TicketOutbox::deserialize(bytes);
    ASSERT_TRUE(back);
    expectSameTicket(*back, sent);
}

TEST_F(TicketOutboxTest, SendsKeptTicketsOldestFirstWithTheSettingsOfTheDay) {
    TicketOutbox outbox(outboxFolder());
    QStringList log;
    const auto logLine = [&](const QString& line) { log.append(line); };
    HttpsTicketClient today = client(stub_->url(s("/um/v1/gravaChamado.php")),
                                     stub_->url(s("/dois/v1/gravaChamado.php")), kKeyOfTheDay);
    stub_->setScenario(s("accepted"));

    // Nothing kept: nothing sent, logged or created.
    qsizetype before = stub_->requests().size();
    const ResendResult idle = outbox.resend(today, logLine);
    EXPECT_TRUE(idle.sent.isEmpty());
    EXPECT_FALSE(idle.failure);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(outboxFolder()));
    EXPECT_EQ(stub_->requests().size(), before);

    const std::vector<Ticket> kept = {ticket(s("PRIMEIRO"), s("S")), ticket(s("SEGUNDO"), s("N")),
                                      ticket(s("TERCEIRO ção"), s("S"))};
    for (const Ticket& t : kept) EXPECT_TRUE(outbox.keep(t).isEmpty());

    before = stub_->requests().size();
    const ResendResult result = outbox.resend(today, logLine);
    stub_->setScenario(QString());

    EXPECT_FALSE(result.failure) << result.failure.value_or(QString()).toStdString();
    EXPECT_EQ(result.sent, (QStringList{s("PRIMEIRO"), s("SEGUNDO"), s("TERCEIRO ção")}));
    EXPECT_EQ(log,
              (QStringList{s("Chamado pendente enviado: PRIMEIRO"), s("Chamado pendente enviado: SEGUNDO"),
                           s("Chamado pendente enviado: TERCEIRO ção")}));
    const QList<test::RecordedRequest> requests = requestsSince(before);
    ASSERT_EQ(requests.size(), 3);
    const QStringList paths = {s("/um/v1/gravaChamado.php"), s("/dois/v1/gravaChamado.php"),
                               s("/um/v1/gravaChamado.php")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].path, paths[i]);
        EXPECT_EQ(requests[i].body, buildTicketDocument(kKeyOfTheDay, kept[std::size_t(i)]));
    }
    EXPECT_TRUE(QFileInfo(outboxFolder()).isDir());
    EXPECT_TRUE(QDir(outboxFolder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(TicketOutboxTest, FirstTicketThatFailsAgainStopsTheResending) {
    TicketOutbox outbox(outboxFolder());
    for (const Ticket& t :
         {ticket(s("PRIMEIRO"), s("S")), ticket(s("SEGUNDO"), s("N")), ticket(s("TERCEIRO"), s("S"))})
        outbox.keep(t);

    // The first endpoint takes tickets, the second answers 503.
    QStringList log;
    HttpsTicketClient halfDown = client(scenarioUrl(s("accepted")), scenarioUrl(s("error503")));
    const qsizetype before = stub_->requests().size();
    const ResendResult stopped = outbox.resend(halfDown, [&](const QString& line) { log.append(line); });
    EXPECT_EQ(stopped.sent, QStringList{s("PRIMEIRO")});
    ASSERT_TRUE(stopped.failure);
    EXPECT_TRUE(stopped.failure->contains(s("503"))) << stopped.failure->toStdString();
    EXPECT_EQ(log, QStringList{s("Chamado pendente enviado: PRIMEIRO")});
    EXPECT_EQ(requestsSince(before).size(), 2);

    const QStringList waiting = outbox.pending();
    ASSERT_EQ(waiting.size(), 2);
    const std::optional<Ticket> next =
        TicketOutbox::deserialize(readBytes(QDir(outboxFolder()).filePath(waiting.first())));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->titulo, s("SEGUNDO"));

    // The next run sends the rest, in their order.
    HttpsTicketClient up = client(scenarioUrl(s("accepted")), scenarioUrl(s("accepted")));
    const ResendResult later = outbox.resend(up, {});
    EXPECT_EQ(later.sent, (QStringList{s("SEGUNDO"), s("TERCEIRO")}));
    EXPECT_FALSE(later.failure);
    EXPECT_TRUE(outbox.pending().isEmpty());
}

TEST_F(TicketOutboxTest, BeyondFiveHundredTheOldestIsDropped) {
    TicketOutbox outbox(outboxFolder());
    ASSERT_EQ(TicketOutbox::kCapacity, 500);
    // A full outbox from earlier nights, written directly: keeping 500 tickets one by one flushes
    // each to disk.
    outbox.keep(ticket(s("CHAMADO 0")));
    const QString first = QDir(outboxFolder()).filePath(outbox.pending().first());
    for (int i = 1; i < TicketOutbox::kCapacity; ++i) {
        QFile file(
            QDir(outboxFolder())
                .filePath(QStringLiteral("20000101-000000000-%1.json").arg(i, 6, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::NewOnly));
        file.write(TicketOutbox::serialize(ticket(QStringLiteral("CHAMADO %1").arg(i))));
    }
    // The first one kept must stay the oldest.
    ASSERT_TRUE(QFile::rename(first, QDir(outboxFolder()).filePath(s("20000101-000000000-000000.json"))));
    ASSERT_EQ(outbox.pending().size(), TicketOutbox::kCapacity);

    test::RefusingPort refusing;
    HttpsTicketClient down = client(refusing.url(), refusing.url());
    QStringList log;
    KeepingTicketClient keeping(down, outbox, [&](const QString& line) { log.append(line); });
    EXPECT_THROW(keeping.gravaChamado(ticket(s("NOVO"))), TicketFailure);

    EXPECT_EQ(log, QStringList{s("Chamado pendente descartado: CHAMADO 0")});
    const QStringList names = outbox.pending();
    ASSERT_EQ(names.size(), TicketOutbox::kCapacity);
    const auto titleOf = [&](const QString& name) {
        return TicketOutbox::deserialize(readBytes(QDir(outboxFolder()).filePath(name)))
            .value_or(Ticket{})
            .titulo;
    };
    EXPECT_EQ(titleOf(names.first()), s("CHAMADO 1"));
    EXPECT_EQ(titleOf(names.last()), s("NOVO"));
}

TEST_F(TicketOutboxTest, UnreadableFilesAreSetAsideUnsent) {
    TicketOutbox outbox(outboxFolder());
    outbox.keep(ticket(s("ANTES")));
    // Each of these takes the place of a kept ticket, between the two readable ones.
    const std::vector<QByteArray> unreadable = {
        "{\"zem\": \"S\", \"dados\": {\"titulo\": ",                             // cut short
        "[\"not\", \"an\", \"object\"]",                                         // not an object
        "{\"zem\": \"S\", \"dados\": {\"titulo\": \"\xff\xfe\"}}",               // not UTF-8
        TicketOutbox::serialize(ticket(s("X"))).replace("\"titulo\"", "\"t\""),  // a member missing
        TicketOutbox::serialize(ticket(s("X"))) + "{}",                          // two values
    };
    QStringList badNames;
    for (const QByteArray& bytes : unreadable) {
        outbox.keep(ticket(s("SUBSTITUIDO")));
        badNames.append(outbox.pending().last());
        QFile file(QDir(outboxFolder()).filePath(badNames.last()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    outbox.keep(ticket(s("DEPOIS")));

    HttpsTicketClient up = client(scenarioUrl(s("accepted")), scenarioUrl(s("accepted")));
    const qsizetype before = stub_->requests().size();
    const ResendResult result = outbox.resend(up, {});
    EXPECT_EQ(result.sent, (QStringList{s("ANTES"), s("DEPOIS")}));
    EXPECT_EQ(result.setAside, badNames);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(requestsSince(before).size(), 2);
    EXPECT_TRUE(outbox.pending().isEmpty());

    const QString aside = QDir(outboxFolder()).filePath(TicketOutbox::kUnreadableFolder);
    EXPECT_EQ(modeOf(aside), 0700);
    for (std::size_t i = 0; i < unreadable.size(); ++i)
        EXPECT_EQ(readBytes(QDir(aside).filePath(badNames[qsizetype(i)])), unreadable[i]) << i;
}

TEST_F(TicketOutboxTest, HostileEntriesAreSetAsideWithoutHoldingUpTheOthers) {
    struct Row {
        const char* name;
        std::function<void(const QString& path, const QString& program)> plant;
        mode_t typeAside;  // what stands in ilegiveis/ afterwards: the entry itself, never its target
        QString why;
    };
    const std::vector<Row> rows = {
        {"FIFO",
         [](const QString& path, const QString&) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         S_IFIFO, s("não é um arquivo comum")},
        {"link to /dev/zero",
         [](const QString& path, const QString&) { ASSERT_TRUE(QFile::link(s("/dev/zero"), path)); }, S_IFLNK,
         s("link simbólico")},
        {"link to a good ticket outside",
         [](const QString& path, const QString& program) {
             writeTicketFile(program + s("/fora.json"), ticket(s("DE FORA")));
             ASSERT_TRUE(QFile::link(program + s("/fora.json"), path));
         },
         S_IFLNK, s("link simbólico")},
        {"1 MiB that would parse",
         [](const QString& path, const QString&) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(TicketOutbox::serialize(ticket(s("GRANDE"))) + QByteArray(1 << 20, ' '));
         },
         S_IFREG, s("maior que 64 KiB")},
        {"another user's ticket",
         [](const QString& path, const QString&) {
             writeTicketFile(path, ticket(s("ALHEIO")));
             ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
         },
         S_IFREG, s("pertence a outro usuário (4242)")},
        {"folder", [](const QString& path, const QString&) { ASSERT_TRUE(QDir().mkdir(path)); }, S_IFDIR,
         s("não é um arquivo comum")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir program;
        const QString folder = ticketOutboxFolder(program.path() + QLatin1Char('/'));
        TicketOutbox outbox(folder);
        outbox.keep(ticket(s("ANTES")));
        // The planted entry takes the name of a ticket kept between two good ones.
        outbox.keep(ticket(s("SUBSTITUIDO")));
        const QString planted = outbox.pending().last();
        ASSERT_TRUE(QFile::remove(QDir(folder).filePath(planted)));
        row.plant(QDir(folder).filePath(planted), program.path());
        outbox.keep(ticket(s("DEPOIS")));

        ScriptedClient client;
        QStringList log;
        const ResendResult result = outbox.resend(client, [&](const QString& line) { log.append(line); });
        EXPECT_EQ(client.titles, (QStringList{s("ANTES"), s("DEPOIS")}));
        EXPECT_EQ(result.setAside, QStringList{planted});
        EXPECT_FALSE(result.failure);
        EXPECT_TRUE(log.contains(s("Chamado pendente movido para ilegiveis: ") + planted + s(" (") + row.why +
                                 s(")")))
            << log.join(u'|').toStdString();
        EXPECT_EQ(typeOf(QDir(folder).filePath(s("ilegiveis/") + planted)), row.typeAside);
        EXPECT_TRUE(outbox.pending().isEmpty());
        // A link's target is never touched.
        if (QFileInfo::exists(program.path() + s("/fora.json"))) {
            EXPECT_TRUE(TicketOutbox::deserialize(readBytes(program.path() + s("/fora.json"))));
        }
    }
}

TEST_F(TicketOutboxTest, ALinkStandingForTheFolderIsMovedAsideNeverFollowed) {
    const QString program = programFolder_.path();
    const QString outside = program + s("/fora");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(program + s("/backup")));
    const QString outsideTicket = outside + s("/20240101-000000000-000000.json");
    writeTicketFile(outsideTicket, ticket(s("DE FORA")));
    const QString link = QDir::cleanPath(outboxFolder());
    ASSERT_TRUE(QFile::link(outside, link));

    TicketOutbox outbox(outboxFolder());
    ScriptedClient client;
    QStringList log;
    const ResendResult result = outbox.resend(client, [&](const QString& line) { log.append(line); });
    EXPECT_TRUE(client.titles.isEmpty());
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(log, QStringList{s("Pasta de chamados inválida (link ou arquivo) movida para: ") + link +
                               s(".ilegivel")});
    EXPECT_EQ(typeOf(link + s(".ilegivel")), mode_t(S_IFLNK));

    // A ticket that must wait then goes into a real folder of its own.
    outbox.keep(ticket(s("NOVO")));
    EXPECT_EQ(typeOf(link), mode_t(S_IFDIR));
    EXPECT_EQ(outbox.pending().size(), 1);
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{s("20240101-000000000-000000.json")});
}

TEST_F(TicketOutboxTest, AFlappingServiceRefusesSomeTakesSomeAndKeepsTheRestWaiting) {
    TicketOutbox outbox(outboxFolder());
    for (const char* titulo : {"A", "B", "C", "D", "E"}) outbox.keep(ticket(s(titulo), s("N")));
    HttpsTicketClient service = client(stub_->url(), stub_->url());
    struct Pass {
        QString scenarios;  // one answer per request, the last one for every request after
        QStringList log;
        qsizetype requests;
        QString failure;  // in the message of the failure that stopped the pass; empty: none
        qsizetype waiting;
    };
    const std::vector<Pass> passes = {
        {s("codigo0 html404 accepted error429"),
         {s("Chamado pendente recusado: A"), s("Chamado pendente recusado: B"),
          s("Chamado pendente enviado: C")},
         4,
         s("429"),
         2},
        {s("error408"), {}, 1, s("408"), 2},
        {s("accepted"),
         {s("Chamado pendente enviado: D"), s("Chamado pendente enviado: E")},
         2,
         QString(),
         0},
    };
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.scenarios.toStdString());
        stub_->setScenario(pass.scenarios);
        const qsizetype before = stub_->requests().size();
        QStringList log;
        const ResendResult result = outbox.resend(service, [&](const QString& line) { log.append(line); });
        EXPECT_EQ(log, pass.log);
        EXPECT_EQ(requestsSince(before).size(), pass.requests);
        EXPECT_EQ(result.failure.value_or(QString()).contains(pass.failure), true);
        EXPECT_EQ(result.failure.has_value(), !pass.failure.isEmpty());
        EXPECT_EQ(outbox.pending().size(), pass.waiting);
    }
    stub_->setScenario(QString());
    // The refused tickets are kept aside, never sent again.
    const QStringList aside =
        QDir(QDir(outboxFolder()).filePath(TicketOutbox::kUnreadableFolder)).entryList(QDir::Files);
    ASSERT_EQ(aside.size(), 2);
    EXPECT_EQ(TicketOutbox::deserialize(
                  readBytes(QDir(outboxFolder()).filePath(TicketOutbox::kUnreadableFolder + u'/' + aside[0])))
                  .value_or(Ticket{})
                  .titulo,
              s("A"));
}

TEST_F(TicketOutboxTest, APlantedNameNeverBlocksNewTickets) {
    struct Row {
        const char* planted;
        bool newAfterIt;  // whether a name can still sort after it
    };
    for (const Row row :
         {Row{"99991231-235959999-999999.json", false}, Row{"20991231-235959999-999999.json", true},
          Row{"99999999-999999999-999999.json", false}}) {
        SCOPED_TRACE(row.planted);
        QTemporaryDir program;
        const QString folder = ticketOutboxFolder(program.path() + QLatin1Char('/'));
        TicketOutbox outbox(folder);
        outbox.keep(ticket(s("PRIMEIRO")));
        writeTicketFile(QDir(folder).filePath(s(row.planted)), ticket(s("PLANTADO")));
        outbox.keep(ticket(s("NOVO 1")));
        outbox.keep(ticket(s("NOVO 2")));

        const QStringList names = outbox.pending();
        ASSERT_EQ(names.size(), 4);
        QStringList titles;
        for (const QString& name : names)
            titles << TicketOutbox::deserialize(readBytes(QDir(folder).filePath(name)))
                          .value_or(Ticket{})
                          .titulo;
        EXPECT_EQ(titles.indexOf(s("NOVO 1")) < titles.indexOf(s("NOVO 2")), true);
        EXPECT_EQ(titles.last() == s("NOVO 2"), row.newAfterIt) << titles.join(u',').toStdString();
    }
}

TEST_F(TicketOutboxTest, ATicketThatCannotBeKeptSaysSo) {
    // backup/ is a file: nothing can be kept under it.
    QFile blocker(programFolder_.path() + s("/backup"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TicketOutbox outbox(outboxFolder());
    ScriptedClient away;
    away.answers = {s("away")};
    QStringList log;
    KeepingTicketClient keeping(away, outbox, [&](const QString& line) { log.append(line); });
    EXPECT_THROW(keeping.gravaChamado(ticket(s("PERDIDO"))), TicketFailure);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(s("Chamado não pôde ser guardado: ")) &&
                log[0].contains(s("backup/chamados")))
        << log[0].toStdString();
}

TEST_F(TicketOutboxTest, TemporaryFilesOfAKeepCutShortAreRemoved) {
    TicketOutbox outbox(outboxFolder());
    outbox.keep(ticket(s("GUARDADO")));
    const QString leftover = s(".20240315-101010123-000007.json.AbC123");
    const QStringList others = {s(".20240315-101010123-000007.json.AbC12"), s("notas.txt"), s(".oculto")};
    for (const QString& name : QStringList{leftover} + others)
        writeTicketFile(QDir(outboxFolder()).filePath(name), ticket(s("X")));

    QStringList log;
    outbox.removeLeftovers([&](const QString& line) { log.append(line); });
    EXPECT_EQ(log, QStringList{s("Removendo arquivo temporário de chamado: ") + leftover});
    QStringList left = QDir(outboxFolder()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected = others + outbox.pending();
    expected.sort();
    EXPECT_EQ(left, expected);
}

TEST_F(TicketOutboxTest, AStopEndsTheTransferAndTheResendWithTheTicketsInPlace) {
    TicketOutbox outbox(outboxFolder());
    outbox.keep(ticket(s("PRIMEIRO")));
    outbox.keep(ticket(s("SEGUNDO")));

    // A service that answers only after 120 s; the stop comes once it has the request.
    const qsizetype before = stub_->requests().size();
    HttpsTicketClient slow(
        TicketSettings{scenarioUrl(s("slow")), scenarioUrl(s("slow")), kApiKey, stub_->caFile()}, 100000ms,
        100000ms, [&] { return requestsSince(before).isEmpty() ? 0 : 15; });
    try {
        outbox.resend(slow, {});
        ADD_FAILURE() << "the resend went on";
    } catch (const Interrupted& stop) {
        EXPECT_EQ(stop.signal, 15);
    }
    EXPECT_EQ(requestsSince(before).size(), 1);
    EXPECT_EQ(outbox.pending().size(), 2);

    // Between tickets: the first one goes, the stop leaves the second for the next run.
    ScriptedClient up;
    int checks = 0;
    EXPECT_THROW(outbox.resend(up, {},
                               [&] {
                                   if (++checks == 2) throw Interrupted{15};
                               }),
                 Interrupted);
    EXPECT_EQ(up.titles, QStringList{s("PRIMEIRO")});
    EXPECT_EQ(outbox.pending().size(), 1);

    // A ticket of the run cut short by a stop waits as well.
    ScriptedClient stopped;
    stopped.answers = {s("stop")};
    KeepingTicketClient keeping(stopped, outbox, {});
    EXPECT_THROW(keeping.gravaChamado(ticket(s("DURANTE A PARADA"))), Interrupted);
    EXPECT_EQ(outbox.pending().size(), 2);
}

// A run under sudo keeps tickets that the folder's owner can read and send in the nightly run.
TEST_F(TicketOutboxTest, ARunAsRootKeepsTicketsForTheFoldersOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser gives files away";
    const QString backup = programFolder_.path() + s("/backup");
    ASSERT_TRUE(QDir().mkpath(backup));
    ASSERT_EQ(::chown(QFile::encodeName(backup).constData(), 4242, 4242), 0);
    const auto ownerOf = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    };

    TicketOutbox outbox(outboxFolder());
    outbox.keep(ticket(s("DO ROOT")));
    writeTicketFile(QDir(outboxFolder()).filePath(s("20240101-000000000-000000.json")), ticket(s("")));
    ASSERT_TRUE(QFile::resize(QDir(outboxFolder()).filePath(s("20240101-000000000-000000.json")), 3));
    EXPECT_EQ(ownerOf(outboxFolder()), uid_t(4242));
    EXPECT_EQ(ownerOf(QDir(outboxFolder()).filePath(outbox.pending().last())), uid_t(4242));

    ScriptedClient client;
    const ResendResult result = outbox.resend(client, {});
    EXPECT_EQ(client.titles, QStringList{s("DO ROOT")});
    EXPECT_EQ(result.setAside.size(), 1);
    EXPECT_EQ(ownerOf(QDir(outboxFolder()).filePath(TicketOutbox::kUnreadableFolder)), uid_t(4242));
}

}  // namespace
