/*
 * Pins the ticket document's bytes and checks that its escaping reads back through Qt's own JSON
 * parser. It also tests chooseEndpoint's exact-match rule and runs interpretTicketAnswer on the
 * indented text relayoutJson produces from sample answers. documentWith fills a ticket that
 * differs only in cliente and descricao.
 */
#include <gtest/gtest.h>

#include <optional>

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/failure.h"
#include "tests/support/text.h"
#include "tickets/json_value.h"
#include "tickets/ticket_client.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

QByteArray documentWith(std::int32_t cliente, const QString& descricao) {
    return buildTicketDocument(kApiKey, Ticket{.cliente = cliente,
                                               .zem = s("N"),
                                               .usuario = s("TERVALO"),
                                               .versao = s("1.0"),
                                               .titulo = s("ERRO AO GERAR BACKUP"),
                                               .descricao = descricao,
                                               .modulo = s("TERVALO")});
}

}  // namespace

// The layout is fixed text. It has three spaces after each opening brace, four before each later
// member, and a space before the inner closing brace. Every number is quoted, urgencia defaults to
// 0, email to empty, and there is no zem member.
TEST(TicketDocument, MatchesTheExampleByteForByte) {
    const QByteArray document =
        documentWith(1234, s("Erro ao gerar backup:Cannot open file \"C:\\ERP\\backup\\backup.sql\""));
    const QByteArray header = R"({"header":{   "apikey":"0123456789abcdef0123456789abcdef"},)";
    const QByteArray dados =
        R"("dados":{   "cliente":"1234",    "usuario":"TERVALO",    "versao":"1.0",    )"
        R"("titulo":"ERRO AO GERAR BACKUP",    )"
        R"("descricao":"Erro ao gerar backup:Cannot open file \"C:\\ERP\\backup\\backup.sql\"",    )"
        R"("modulo":"TERVALO",    "urgencia":"0",    "email":"" }})";
    EXPECT_EQ(document, header + dados);
}

TEST(TicketDocument, EscapesTextSoAStandardReaderGetsItBack) {
    // The description mixes quotes, backslashes, named and unnamed control characters, accented
    // letters and a three-byte euro sign.
    const QString descricao = s("aspas \" barra \\ CR\r LF\n tab\t sino\x07 fim\x1f ação çã €");
    const QByteArray document = buildTicketDocument(s("k\"ey"), Ticket{.cliente = -42,
                                                                       .zem = s("N"),
                                                                       .usuario = s("usuário"),
                                                                       .versao = s("1.0"),
                                                                       .titulo = s("título"),
                                                                       .descricao = descricao,
                                                                       .modulo = s("mód"),
                                                                       .urgencia = -7,
                                                                       .email = s("a@b.com.br")});

    QJsonParseError error;
    // Parsing with QJsonDocument shows the escaping is standard JSON, whatever spacing the
    // document uses between members.
    const QJsonObject root = QJsonDocument::fromJson(document, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject dados = root.value(s("dados")).toObject();
    EXPECT_EQ(dados.value(s("descricao")).toString(), descricao);
    EXPECT_EQ(dados.value(s("usuario")).toString(), s("usuário"));
    EXPECT_EQ(root.value(s("header")).toObject().value(s("apikey")).toString(), s("k\"ey"));

    // Letters outside ASCII travel as their UTF-8 bytes; only control characters are escaped.
    EXPECT_TRUE(document.contains("a\xc3\xa7\xc3\xa3o \xc3\xa7\xc3\xa3 \xe2\x82\xac"));
    EXPECT_TRUE(document.contains(R"(CR\r LF\n tab\t sino\u0007 fim\u001f)"));
    EXPECT_FALSE(document.startsWith("\xef\xbb\xbf"));
    // Negative numbers keep their sign inside the quotes.
    EXPECT_TRUE(document.contains(R"("cliente":"-42",)"));
    EXPECT_TRUE(document.contains(R"("urgencia":"-7",)"));
}

// The choice is an exact, case-sensitive comparison with "S", so spaces, lowercase, doubling,
// empty and null text all fall to url2.
TEST(TicketDocument, OnlyCapitalSChoosesTheFirstEndpoint) {
    const TicketSettings settings{s("https://um.example/v1/gravaChamado.php"),
                                  s("https://dois.example/v1/gravaChamado.php"), kApiKey, QString()};
    const struct {
        QString zem;
        QString expected;
    } rows[] = {
        {s("S"), settings.url1},    {s("s"), settings.url2},  {s(" S"), settings.url2},
        {s("S "), settings.url2},   {s(""), settings.url2},   {s("N"), settings.url2},
        {QString(), settings.url2}, {s("SS"), settings.url2},
    };
    for (const auto& r : rows) EXPECT_EQ(chooseEndpoint(settings, r.zem), r.expected) << r.zem.toStdString();
}

// Status must read as the number 1, whether written 1, "1" or 1.0; anything else, or no status,
// gives 0 without failing. With status 1, codigo " $1F" is trimmed and read as hexadecimal 31. A
// codigo of 0, or none at all, throws the answer's msg, or empty text when it has none.
TEST(TicketAnswer, InterpretsTheIndentedAnswer) {
    const struct {
        QByteArray body;
        std::int32_t code;
        std::optional<QString> failure;  // interpretation fails with this message
    } rows[] = {
        {R"({"status":1,"dados":{"codigo":5}})", 5, {}},
        {R"({"status":"1","dados":{"codigo":"77"}})", 77, {}},
        {R"({"status":1.0,"dados":{"codigo":" $1F"}})", 31, {}},
        {R"({"status":2,"dados":{"codigo":5}})", 0, {}},
        {R"({"status":0})", 0, {}},
        {R"({"dados":{"codigo":5}})", 0, {}},
        {R"({"status":"um","dados":{"codigo":5}})", 0, {}},
        {R"({"status":1,"msg":"Cliente inativo","dados":{"codigo":0}})", 0, s("Cliente inativo")},
        {R"({"status":1,"dados":{}})", 0, s("")},
        {R"({"status":1,"dados":{"codigo":0}})", 0, s("")},
        // dados not last, or first met inside another value: the stretch is no JSON value
        {R"({"status":1,"dados":{"codigo":5},"msg":"ok"})", 0, s("Resposta não é um JSON válido")},
        {R"({"status":1,"msg":"dados","dados":{"codigo":5}})", 0, s("Resposta não é um JSON válido")},
        {"", 0, s("Resposta não é um JSON válido")},
        {"[1]", 0, s("Invalid class typecast")},
    };
    for (const auto& r : rows) {
        // interpretTicketAnswer reads the text relayoutJson writes, not the raw body, so each row
        // passes through it first with an empty charset.
        const QString text = relayoutJson(r.body, QByteArray());
        try {
            EXPECT_EQ(interpretTicketAnswer(text), r.code) << r.body.toStdString();
            // Reached only when no Failure was thrown, so the row must not expect one.
            EXPECT_FALSE(r.failure) << r.body.toStdString() << " did not fail";
        } catch (const Failure& f) {
            ASSERT_TRUE(r.failure) << r.body.toStdString() << " failed: " << f.message().toStdString();
            EXPECT_EQ(f.message(), *r.failure) << r.body.toStdString();
        }
    }
}
