#include "tickets/json_value.h"

#include <algorithm>
#include <vector>

#include <rapidjson/reader.h>

#include <QLocale>
#include <QStringDecoder>

#include "platform/failure.h"

namespace tervalo {

namespace {

// Numbers arrive as their own text (so 1.0 and 12345678901234567890 keep what they said), nesting
// is kept off the call stack, and the whole text must be one value with only whitespace around it.
constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseValidateEncodingFlag;

// Longest whole number written out digit by digit; larger ones fall back to the regional format.
constexpr qsizetype kMaxWholeDigits = 40;

QString notJsonMessage() {
    return QStringLiteral("Resposta não é um JSON válido");
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text of a JSON number as written: whole values as plain digits, fractions in the user's format.
QString numberText(QByteArrayView raw) {
    qsizetype i = 0;
    const bool negative = !raw.isEmpty() && raw[0] == '-';
    if (negative) ++i;
    QByteArray digits;
    long long exponent = 0;
    while (i < raw.size() && isDigit(raw[i])) digits.append(raw[i++]);
    if (i < raw.size() && raw[i] == '.') {
        ++i;
        while (i < raw.size() && isDigit(raw[i])) {
            digits.append(raw[i++]);
            --exponent;
        }
    }
    if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
        ++i;
        const bool exponentNegative = i < raw.size() && raw[i] == '-';
        if (i < raw.size() && (raw[i] == '-' || raw[i] == '+')) ++i;
        long long written = 0;
        for (; i < raw.size() && isDigit(raw[i]); ++i)
            written = std::min(written * 10 + (raw[i] - '0'), 1000000LL);
        exponent += exponentNegative ? -written : written;
    }

    qsizetype leadingZeros = 0;
    while (leadingZeros < digits.size() && digits[leadingZeros] == '0') ++leadingZeros;
    digits.remove(0, leadingZeros);
    if (digits.isEmpty()) return QStringLiteral("0");  // -0 and 0.0 alike
    while (digits.endsWith('0')) {
        digits.chop(1);
        ++exponent;
    }
    if (exponent >= 0 && digits.size() + exponent <= kMaxWholeDigits) {
        QByteArray text = negative ? QByteArrayLiteral("-") : QByteArray();
        text += digits;
        text += QByteArray(static_cast<qsizetype>(exponent), '0');
        return QString::fromLatin1(text);
    }
    QLocale regional = QLocale::system();
    regional.setNumberOptions(QLocale::OmitGroupSeparator);
    return regional.toString(raw.toByteArray().toDouble(), 'g', QLocale::FloatingPointShortest);
}

// Reads one JSON value and keeps the value of the first top-level member named `campo`.
class MemberFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberFinder> {
public:
    explicit MemberFinder(const QString& campo) : campo_(campo) {}

    bool rootIsObject() const { return rootIsObject_; }
    const QString& value() const { return value_; }

    bool Null() { return scalar(QStringLiteral("null")); }
    bool Bool(bool b) { return scalar(b ? QStringLiteral("true") : QStringLiteral("false")); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        return scalar(numberText(QByteArrayView(str, length)));
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        return scalar(QString::fromUtf8(str, length));
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        if (depth_ == 1) capturing_ = !found_ && QString::fromUtf8(str, length) == campo_;
        return true;
    }
    bool StartObject() {
        if (depth_ == 0) rootIsObject_ = true;
        container();
        return true;
    }
    bool StartArray() {
        container();
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return true;
    }

private:
    bool scalar(const QString& text) {
        if (depth_ == 1 && capturing_) take(text);
        return true;
    }
    // A member whose value is an object or an array reads as the empty text.
    void container() {
        if (depth_ == 1 && capturing_) take(QString());
        ++depth_;
    }
    void take(const QString& text) {
        value_ = text;
        found_ = true;
        capturing_ = false;
    }

    QString campo_;
    QString value_;
    int depth_ = 0;
    bool rootIsObject_ = false;
    bool capturing_ = false;
    bool found_ = false;
};

// Writes the events of one JSON value out again in the indented layout of the ticket answer.
class IndentedWriter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, IndentedWriter> {
public:
    const QByteArray& text() const { return out_; }

    bool Null() { return scalar("null"); }
    bool Bool(bool b) { return scalar(b ? "true" : "false"); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        return scalar(QByteArrayView(str, length));
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        beforeValue();
        appendQuoted(QByteArrayView(str, length));
        return true;
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        newEntry();
        appendQuoted(QByteArrayView(str, length));
        out_.append(": ");
        return true;
    }
    bool StartObject() { return open('{', false); }
    bool StartArray() { return open('[', true); }
    bool EndObject(rapidjson::SizeType) { return close('}'); }
    bool EndArray(rapidjson::SizeType) { return close(']'); }

private:
    struct Level {
        bool array;
        int entries;
    };

    bool scalar(QByteArrayView text) {
        beforeValue();
        out_.append(text);
        return true;
    }
    // Inside an array every value starts its own line; inside an object the key has done that.
    void beforeValue() {
        if (!levels_.empty() && levels_.back().array) newEntry();
    }
    void newEntry() {
        Level& level = levels_.back();
        if (level.entries++ > 0) out_.append(',');
        out_.append("\r\n");
        indent(levels_.size());
    }
    bool open(char brace, bool array) {
        beforeValue();
        out_.append(brace);
        levels_.push_back(Level{array, 0});
        return true;
    }
    bool close(char brace) {
        const Level level = levels_.back();
        levels_.pop_back();
        if (level.entries > 0) {
            out_.append("\r\n");
            indent(levels_.size());
        }
        out_.append(brace);
        return true;
    }
    void indent(std::size_t levels) { out_.append(QByteArray(static_cast<qsizetype>(levels * 4), ' ')); }
    void appendQuoted(QByteArrayView utf8) {
        out_.append('"');
        appendJsonStringContents(out_, utf8);
        out_.append('"');
    }

    QByteArray out_;
    std::vector<Level> levels_;
};

// Runs the reader over `utf8`; false when it is not one complete JSON value.
template <typename Handler>
bool readJson(const QByteArray& utf8, Handler& handler) {
    // A raw NUL is never valid JSON, and the reader would take it for the end of the text.
    if (utf8.contains('\0')) return false;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(utf8.constData());
    return !reader.Parse<kParseFlags>(stream, handler).IsError();
}

QString decodeBody(const QByteArray& body, const QByteArray& charset) {
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) return decoder.decode(body);
    }
    // The decoder, unlike a plain conversion, drops a leading byte-order mark.
    return QStringDecoder(QStringDecoder::Utf8).decode(body);
}

}  // namespace

QString getValor(const QString& campo, const QString& json) {
    MemberFinder finder(campo);
    if (!readJson(json.toUtf8(), finder)) throw Failure(notJsonMessage());
    if (!finder.rootIsObject()) throw Failure(QStringLiteral("Invalid class typecast"));
    return finder.value();
}

QString getValor2(const QString& campo, const QString& proximoCampo, const QString& json, bool ultimatag) {
    // 1-based positions, 0 for "not there"; an empty name is never looked up.
    const auto position = [&json](const QString& name) -> qsizetype {
        return name.isEmpty() ? 0 : json.indexOf(name) + 1;
    };
    const qsizetype p = position(campo);
    const qsizetype lc = campo.size();
    const qsizetype lj = json.size();
    qsizetype start = 0;
    qsizetype length = 0;
    if (ultimatag) {
        start = p + lc + 2;
        length = lj - p - lc - 2;
    } else {
        start = p + lc;
        length = position(proximoCampo) - p - lc - 1;
    }
    // A start before the text moves to its first character and keeps the whole length.
    if (start < 1) start = 1;
    if (start > lj || length <= 0) return QString();
    return json.mid(start - 1, std::min(length, lj - start + 1));
}

QString relayoutJson(const QByteArray& body, const QByteArray& charset) {
    if (body.isEmpty()) return QString();
    IndentedWriter writer;
    if (!readJson(decodeBody(body, charset).toUtf8(), writer)) return QString();
    return QString::fromUtf8(writer.text());
}

void appendJsonStringContents(QByteArray& out, QByteArrayView utf8) {
    static const char hex[] = "0123456789abcdef";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (byte < 0x20) {
                    out.append("\\u00");
                    out.append(hex[byte >> 4]);
                    out.append(hex[byte & 0xf]);
                } else {
                    out.append(c);
                }
        }
    }
}

}  // namespace tervalo
