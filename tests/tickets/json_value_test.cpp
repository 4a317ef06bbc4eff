/*
 * Checks two text readers and one rewriter by tables. getValor reads a top-level member of a JSON
 * object as text and throws a Failure for text that is not JSON or not an object. getValor2 cuts
 * raw text between two markers by position, without parsing. relayoutJson decodes a body in a
 * given charset and rewrites it as indented JSON, or returns empty text when it cannot. Each
 * Reading row names the call it exercises, and one loop runs them all.
 */
#include "tickets/json_value.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "platform/failure.h"
#include "tests/support/text.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// One reading of a JSON text: getValor (expecting a value or a failure) or getValor2.
struct Reading {
    // campo is the member name for getValor and the start marker for getValor2; proximoCampo (the
    // end marker) and ultimatag (read to the end) matter only to getValor2.
    QString campo;
    QString proximoCampo;
    QString json;
    bool valor2 = false;
    bool ultimatag = false;
    QString expected;
    QString failure;  // non-empty: getValor must fail with this message
};

Reading valor(const char* campo, const QString& json, const QString& expected) {
    return {QString::fromUtf8(campo), {}, json, false, false, expected, {}};
}
Reading valorFails(const char* campo, const QString& json, const QString& failure) {
    return {QString::fromUtf8(campo), {}, json, false, false, {}, failure};
}
Reading valor2(const QString& campo, const QString& proximoCampo, const QString& json, bool ultimatag,
               const QString& expected) {
    return {campo, proximoCampo, json, true, ultimatag, expected, {}};
}

}  // namespace

TEST(JsonValue, ReadsMembersAndCutsStretches) {
    const QString notJson = s("Resposta não é um JSON válido");
    const QString typecast = s("Invalid class typecast");
    const QString ex1 = s(R"({"status":1,"dados":{"codigo":5}})");
    const QString ex2 = s(R"({"status":1,"dados":{"codigo":5},"msg":"ok"})");
    const QString ex4 = s(R"({"status":1,"msg":"dados","dados":{"codigo":5}})");
    // Fractional numbers come out with the system locale's decimal point, so the expected text is
    // built the same way. Integral values such as 1.0, 2.50E1 and -0.0 print without a fraction,
    // as 1, 25 and 0.
    const QString fraction = s("1") + QLocale::system().decimalPoint() + s("5");

    // Member names match exactly and only at the top level, and the first of duplicate names wins.
    // Object and array values read as empty, literals as their words, and strings are unescaped.
    // The 20-digit integer comes back digit for digit, beyond what a double holds exactly.
    // Non-JSON text, including a form feed, trailing content or an embedded NUL, gets one message,
    // and valid JSON that is not an object gets the other.
    const std::vector<Reading> rows = {
        valor("status", ex1, s("1")),
        valor("dados", ex1, s("")),
        valor("codigo", s(R"({"codigo":5})"), s("5")),
        valor("status", s(R"({"Status":1})"), s("")),
        valor("status", s(R"({" status":1,"status ":2})"), s("")),
        valor("status", s(R"({"dados":{"status":1}})"), s("")),  // nested members are not searched
        valor("codigo", s(R"({"codigo":1,"codigo":2})"), s("1")),
        valor("status", s(" \r\n\t {\"status\":1} \r\n\t"), s("1")),
        valor("v", s(R"({"v":1.0})"), s("1")),
        valor("v", s(R"({"v":"1"})"), s("1")),
        valor("v", s(R"({"v":-3})"), s("-3")),
        valor("v", s(R"({"v":-0.0})"), s("0")),
        valor("v", s(R"({"v":2.50E1})"), s("25")),
        valor("v", s(R"({"v":1e2})"), s("100")),
        valor("v", s(R"({"v":12345678901234567890})"), s("12345678901234567890")),
        valor("v", s(R"({"v":1.5})"), fraction),
        valor("v", s(R"({"v":15e-1})"), fraction),
        valor("v", s(R"({"v":true})"), s("true")),
        valor("v", s(R"({"v":false})"), s("false")),
        valor("v", s(R"({"v":null})"), s("null")),
        valor("v", s(R"({"v":[1,2]})"), s("")),
        valor("v", s(R"({"v":{}, "v":7})"), s("")),  // the first one counts even when it reads empty
        valor("v", s(R"({"v":""})"), s("")),
        valor("a\"b", s(R"({"a\"b":"x\\y\u00e7\n\ud83d\ude00"})"), s("x\\yç\n😀")),
        valor("ação", s(R"({"a\u00e7\u00e3o":"sim"})"), s("sim")),
        valor("x", s("{}"), s("")),
        valorFails("status", s(""), notJson),
        valorFails("status", s("   \r\n"), notJson),
        valorFails("status", s("<html><body>Not Found</body></html>"), notJson),
        valorFails("status", s(R"({"status":1)"), notJson),
        valorFails("status", s(R"({"status":1},"dados":2)"), notJson),
        valorFails("status", s(R"({"status":1} {})"), notJson),
        valorFails("status", s("\f{\"status\":1}"), notJson),  // form feed is not JSON whitespace
        valorFails("status", s(R"({'status':1})"), notJson),
        valorFails("status", QString(s(R"({"status":1})")) + QChar(0) + s("x"), notJson),
        valorFails("status", s("[{\"status\":1}]"), typecast),
        valorFails("status", s(R"("status")"), typecast),
        valorFails("status", s("1"), typecast),
        valorFails("status", s("null"), typecast),

        valor2(s("dados"), s(""), ex1, true, s(R"({"codigo":5})")),
        valor2(s("dados"), s("msg"), ex2, false, s(R"(":{"codigo":5},)")),
        valor2(s("\"dados\":"), s("\"msg\""), ex2, false, s(R"({"codigo":5})")),
        valor2(s("dados"), s(""), ex2, true, s(R"({"codigo":5},"msg":"ok")")),
        valor2(s("dados"), s(""), s(R"({"status":1})"), true, s(R"(us":1)")),
        valor2(s("dados"), s(""), ex4, true, s(R"("dados":{"codigo":5})")),
        valor2(s("dados"), s(""), s(""), true, s("")),
        valor2(s("dados"), s("zzz"), ex2, false, s("")),     // proximoCampo absent: negative length
        valor2(s("dados"), s("status"), ex2, false, s("")),  // proximoCampo before campo
        valor2(s(""), s(""), s("abcdef"), true, s("bcde")),
        valor2(s(""), s("d"), s("abcdef"), false, s("abc")),  // start 0 read as 1, length kept
        valor2(s("ef"), s(""), s("abcdef"), true, s("")),     // start beyond the end
        valor2(s("Dados"), s(""), ex1, true, s("us\":1,\"dados\":{\"codigo\":5}")),  // case-sensitive
        // positions count UTF-16 code units: the emoji is two of them
        valor2(s("dados"), s(""), s(R"({"m":"😀","dados":{"c":1}})"), true, s(R"({"c":1})")),
    };

    for (const Reading& r : rows) {
        const std::string what = (r.valor2 ? "getValor2(" : "getValor(") + r.campo.toStdString() + ", " +
                                 r.json.toStdString() + ")";
        if (r.valor2) {
            // getValor2 counts from 1 and treats an absent marker as position 0. With ultimatag it
            // starts two past the end of campo, skipping a closing quote and colon, and stops one
            // short of the end: ("", "", "abcdef") runs from 0+0+2 = 2 to 5, giving "bcde".
            // Without it, the stretch starts right after campo and stops two characters before
            // proximoCampo, so an absent or earlier end marker gives empty text.
            EXPECT_EQ(getValor2(r.campo, r.proximoCampo, r.json, r.ultimatag), r.expected) << what;
        } else if (r.failure.isEmpty()) {
            try {
                // An unexpected Failure is reported with its message instead of ending the loop.
                EXPECT_EQ(getValor(r.campo, r.json), r.expected) << what;
            } catch (const Failure& f) {
                ADD_FAILURE() << what << " failed: " << f.message().toStdString();
            }
        } else {
            try {
                getValor(r.campo, r.json);
                ADD_FAILURE() << what << " did not fail";
            } catch (const Failure& f) {
                // The message must match exactly, not merely contain the text.
                EXPECT_EQ(f.message(), r.failure) << what;
            }
        }
    }
}

TEST(JsonValue, RelayoutWritesTheIndentedAnswer) {
    // The worked example: 66 characters, CR LF breaks, no break after the last brace.
    const QString example =
        s("{\r\n    \"status\": 1,\r\n    \"dados\": {\r\n        \"codigo\": 5\r\n    }\r\n}");
    // Checks the literal before it serves as the expected text of two rows.
    ASSERT_EQ(example.size(), 66);

    struct Row {
        QByteArray body;
        QByteArray charset;
        QString expected;
    };
    const std::vector<Row> rows = {
        {R"({"status":1,"dados":{"codigo":5}})", "", example},
        {" {\r\n\"status\" : 1 ,\t\"dados\":{ \"codigo\":5 } }\n", "utf-8", example},
        {R"({"n":[1.50,-0,1E5,"a\"\\\/\u0001é"],"e":{},"a":[],"t":[true,false,null]})", "",
         s("{\r\n    \"n\": [\r\n        1.50,\r\n        -0,\r\n        1E5,\r\n        "
           "\"a\\\"\\\\/\\u0001é\"\r\n"
           "    ],\r\n    \"e\": {},\r\n    \"a\": [],\r\n    \"t\": [\r\n        true,\r\n        false,\r\n"
           "        null\r\n    ]\r\n}")},
        {"[]", "", s("[]")},
        {"\"x\"", "", s("\"x\"")},
        {"{\"msg\":\"Aten\xe7\xe3o\"}", "ISO-8859-1", s("{\r\n    \"msg\": \"Atenção\"\r\n}")},
        {"{\"msg\":\"Aten\xc3\xa7\xc3\xa3o\"}", "", s("{\r\n    \"msg\": \"Atenção\"\r\n}")},
        {"\xef\xbb\xbf{\"a\":1}", "utf-8", s("{\r\n    \"a\": 1\r\n}")},  // a byte-order mark is no text
        {"", "", s("")},
        {"<!DOCTYPE html><html><body>Not Found</body></html>", "utf-8", s("")},
        {R"({"status":1)", "", s("")},
        {R"({"a":1}{"b":2})", "", s("")},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(relayoutJson(r.body, r.charset), r.expected) << r.body.toStdString();
    }
}
