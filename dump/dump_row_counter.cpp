#include "dump/dump_row_counter.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// XXH3 compiled in here, so that the hash of a short tuple is inlined and no library is linked.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tervalo {

namespace {

// A table's name is at most 64 characters; a longer one is left to the reader, whose names are
// capped at SqlReader::kTextLimit bytes.
constexpr qsizetype kNameLimit = 192;
// An INSERT line's head (with a column list) is read when it fits in this; a longer one is left to
// the reader.
constexpr qsizetype kHeadLimit = qsizetype(4) * 1024;

// The first byte of [p, end) that is one of Stops, or end. Sixteen bytes at a time where the
// processor has SSE2 (every x86-64 has), a byte at a time elsewhere.
template <char... Stops>
const char* findStop(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8(Stops)))), ...);
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (p < end && ((*p != Stops) && ...)) ++p;
    return p;
}

bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

enum class Head { Wait, No, Yes };

// Reads the start of a line as mysqldump writes an extended INSERT, up to its first tuple's "(":
// INSERT [IGNORE] INTO `t` [(`a`, `b`)] VALUES ( , with REPLACE or with a newline before "(". Wait: the bytes
// so far may still become one.
class HeadReader {
public:
    explicit HeadReader(std::string_view line) : s_(line) {}

    Head read() {
        Head h = verb();
        if (h == Head::Yes) h = identifier(&table_);
        if (h != Head::Yes) return h;
        h = values();
        return h == Head::No ? columnsThenValues() : h;
    }
    std::size_t length() const { return at_; }
    const QByteArray& table() const { return table_; }

private:
    Head literal(std::string_view text) {
        const std::size_t n = std::min(text.size(), s_.size() - at_);
        if (s_.compare(at_, n, text.substr(0, n)) != 0) return Head::No;
        if (n < text.size()) return Head::Wait;
        at_ += n;
        return Head::Yes;
    }

    Head verb() {
        bool wait = false;
        for (const std::string_view verb : {"INSERT INTO ", "INSERT IGNORE INTO ", "REPLACE INTO "}) {
            const Head h = literal(verb);
            if (h == Head::Yes) return h;
            wait = wait || h == Head::Wait;
        }
        return wait ? Head::Wait : Head::No;
    }

    // A backtick identifier with doubled backticks undone; not empty, no control bytes.
    Head identifier(QByteArray* name) {
        const Head open = literal("`");
        if (open != Head::Yes) return open;
        name->clear();
        for (std::size_t i = at_; i < s_.size(); ++i) {
            const char c = s_[i];
            if (c == '`') {
                if (i + 1 == s_.size()) return Head::Wait;
                if (s_[i + 1] != '`') {
                    at_ = i + 1;
                    return name->isEmpty() ? Head::No : Head::Yes;
                }
                ++i;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return Head::No;
            }
            name->append(c);
            if (name->size() > kNameLimit) return Head::No;
        }
        return Head::Wait;
    }

    // " VALUES (", or with the first tuple on a line of its own.
    Head values() {
        const Head h = literal(" VALUES");
        if (h != Head::Yes) return h;
        const Head blank = literal(" (");
        return blank == Head::No ? literal("\n(") : blank;
    }

    // " (`a`, `b`) VALUES (" after the table's name.
    Head columnsThenValues() {
        Head h = literal(" (");
        QByteArray column;
        while (h == Head::Yes) {
            h = identifier(&column);
            if (h != Head::Yes) return h;
            if (literal(")") == Head::Yes) return values();
            h = literal(",");
            if (h == Head::Yes && literal(" ") == Head::Wait) return Head::Wait;
        }
        return h;
    }

    std::string_view s_;
    std::size_t at_ = 0;
    QByteArray table_;
};

}  // namespace

void DumpRowCounter::feed(const char* data, std::size_t size) {
    run(data, data + size);
}

void DumpRowCounter::run(const char* p, const char* end) {
    while (p < end) {
        switch (mode_) {
            case Mode::Reader:
                p = readerLine(p, end);
                break;
            case Mode::LineStart:
                p = lineStart(p, end);
                break;
            default:
                if (inTuple()) tupleStart_ = p;
                p = scan(p, end);
                if (p < end && mode_ != Mode::Reader)
                    handOver();
                else if (inTuple())
                    tupleHeld_.append(tupleStart_, end - tupleStart_);
                break;
        }
    }
}

// Gives the reader the rest of the line; at its end, whether the next line starts a statement.
const char* DumpRowCounter::readerLine(const char* p, const char* end) {
    const auto* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    if (newline == nullptr) {
        reader_.feed(p, std::size_t(end - p));
        return end;
    }
    reader_.feed(p, std::size_t(newline + 1 - p));
    reader_.settleLine();
    if (reader_.atStatementStart()) mode_ = Mode::LineStart;
    return newline + 1;
}

// Holds the line's first bytes until they show whether it is an INSERT line to scan.
const char* DumpRowCounter::lineStart(const char* p, const char* end) {
    if (lineHead_.isEmpty() && *p != 'I' && *p != 'R') {
        mode_ = Mode::Reader;
        return p;
    }
    const qsizetype earlier = lineHead_.size();
    const qsizetype taken = std::min<qsizetype>(end - p, kHeadLimit - earlier);
    lineHead_.append(p, taken);
    HeadReader head(std::string_view(lineHead_.constData(), std::size_t(lineHead_.size())));
    const Head h = head.read();
    if (h == Head::Wait && taken == end - p && lineHead_.size() < kHeadLimit) return end;
    const QByteArray held = std::exchange(lineHead_, QByteArray());
    if (h != Head::Yes) {
        // The reader reads the line from its start; the bytes of this piece are read again.
        mode_ = Mode::Reader;
        reader_.feed(held.constData(), std::size_t(earlier));
        return p;
    }
    table_ = head.table();
    tuples_ = 1;
    lineDigest_ = 0;
    mode_ = Mode::Tuple;
    const auto length = qsizetype(head.length());
    if (length >= earlier) return p + (length - earlier);
    // The head ended in the bytes held from earlier pieces: the rest of those comes first.
    run(held.constData() + length, held.constData() + earlier);
    return p;
}

// Scans an INSERT line's tuples. Returns end, the byte after the statement's ";" (the reader
// then reads on), or a byte the reader must read, where mode_ says where the statement stands.
const char* DumpRowCounter::scan(const char* p, const char* end) {
    while (p < end) {
        Step step;
        switch (mode_) {
            case Mode::Tuple:
                step = tuple(p, end);
                break;
            case Mode::String:
                step = string(p, end);
                break;
            case Mode::Between:
            case Mode::Comma:
                step = betweenTuples(p);
                break;
            default:
                step = afterMark(p);
                break;
        }
        if (step.handOver || mode_ == Mode::Reader) return step.at;
        p = step.at;
    }
    return end;
}

DumpRowCounter::Step DumpRowCounter::tuple(const char* p, const char* end) {
    // What else can mean something here: a nested "(", the delimiter, a client command, other
    // quotes and comments. All are left to the reader.
    p = findStop<'\'', ')', '(', ';', '\\', '"', '`', '#', '/', '-'>(p, end);
    if (p == end) return {end};
    switch (*p) {
        case '\'':
            mode_ = Mode::String;
            return {p + 1};
        case '-':
            mode_ = Mode::TupleDash;
            return {p + 1};
        case ')':
            break;
        default:
            return {p, true};
    }
    tupleScanned(p);
    // The next tuple as mysqldump starts it, without a turn through Between.
    if (end - p > 3 && p[1] == ',' && p[3] == '(' && (p[2] == '\n' || p[2] == ' ')) {
        ++tuples_;
        tupleStart_ = p + 4;
        return {p + 4};
    }
    if (end - p > 2 && p[1] == ',' && p[2] == '(') {
        ++tuples_;
        tupleStart_ = p + 3;
        return {p + 3};
    }
    mode_ = Mode::Between;
    return {p + 1};
}

DumpRowCounter::Step DumpRowCounter::string(const char* p, const char* end) {
    p = findStop<'\'', '\\'>(p, end);
    if (p == end) return {end};
    mode_ = *p == '\\' ? Mode::StringEscape : Mode::StringQuote;
    return {p + 1};
}

// The byte after a "-" in a tuple, a backslash or a quote in a string.
DumpRowCounter::Step DumpRowCounter::afterMark(const char* p) {
    switch (mode_) {
        case Mode::TupleDash:
            // "--" starts a comment.
            if (*p == '-') return {p, true};
            mode_ = Mode::Tuple;
            return {p};
        case Mode::StringEscape:
            // A backslash at the end of a line drops the rest of the line.
            if (*p == '\n') return {p, true};
            mode_ = Mode::String;
            return {p + 1};
        case Mode::StringQuote:
            // A doubled quote goes on with the string.
            mode_ = *p == '\'' ? Mode::String : Mode::Tuple;
            return {mode_ == Mode::String ? p + 1 : p};
        default:
            return {p, true};
    }
}

// After a tuple: blanks, "," and the next tuple's "(", or the statement's ";".
DumpRowCounter::Step DumpRowCounter::betweenTuples(const char* p) {
    // Blanks and newlines between tuples are blanks to the reader too.
    if (isBlank(*p)) return {p + 1};
    if (mode_ == Mode::Comma) {
        if (*p != '(') return {p, true};
        ++tuples_;
        mode_ = Mode::Tuple;
        tupleStart_ = p + 1;
        return {p + 1};
    }
    if (*p == ';') {
        statementScanned();
        return {p + 1};
    }
    if (*p != ',') return {p, true};
    mode_ = Mode::Comma;
    return {p + 1};
}

bool DumpRowCounter::inTuple() const {
    return mode_ == Mode::Tuple || mode_ == Mode::TupleDash || mode_ == Mode::String ||
           mode_ == Mode::StringEscape || mode_ == Mode::StringQuote;
}

void DumpRowCounter::tupleScanned(const char* p) {
    if (tupleHeld_.isEmpty()) {
        lineDigest_ += XXH3_64bits(tupleStart_, std::size_t(p - tupleStart_));
        return;
    }
    tupleHeld_.append(tupleStart_, p - tupleStart_);
    lineDigest_ += XXH3_64bits(tupleHeld_.constData(), std::size_t(tupleHeld_.size()));
    tupleHeld_.clear();
}

void DumpRowCounter::statementScanned() {
    const QString table = QString::fromUtf8(table_);
    scanned_[table] += tuples_;
    digests_[table] += lineDigest_;
    // The reader goes on after the statement as after one it read: in the line, a statement over.
    reader_.feed(";", 1);
    mode_ = Mode::Reader;
}

// The reader reads the rest of the statement: it is given a head that leaves it where the scan
// stood (in a tuple, a string, or after a backslash), and the tuples it will count again are
// taken off the scan's count.
void DumpRowCounter::handOver() {
    // Where the scan stood inside a tuple: the reader is put there with the tuple's "(" and what
    // followed it; that tuple is then the reader's to count.
    const char* open = nullptr;
    switch (mode_) {
        case Mode::Tuple:
            open = "(";
            break;
        case Mode::TupleDash:
            open = "(-";
            break;
        case Mode::String:
            open = "('";
            break;
        case Mode::StringEscape:
            open = "('\\";
            break;
        case Mode::StringQuote:
            open = "(''";
            break;
        default:
            break;
    }
    QByteArray head = "INSERT INTO `" + QByteArray(table_).replace('`', "``") + "` VALUES ";
    if (open != nullptr) head += open;
    const QString table = QString::fromUtf8(table_);
    scanned_[table] += open != nullptr ? tuples_ - 1 : tuples_;
    handedOver_.insert(table);
    tupleHeld_.clear();
    reader_.feed(head.constData(), std::size_t(head.size()));
    mode_ = Mode::Reader;
}

void DumpRowCounter::finish() {
    if (mode_ == Mode::LineStart) {
        reader_.feed(lineHead_.constData(), std::size_t(lineHead_.size()));
        lineHead_.clear();
    } else if (mode_ != Mode::Reader) {
        handOver();
    }
    mode_ = Mode::Reader;
    reader_.finish();
}

void DumpRowCounter::token(const SqlToken& token, const SqlStatement&) {
    counter_.take(token);
    if (token.inExecutableComment || token.kind == SqlToken::Kind::ExecOpen ||
        token.kind == SqlToken::Kind::ExecClose || token.kind == SqlToken::Kind::Command)
        return;
    const bool word = token.kind == SqlToken::Kind::Word;
    const QByteArray upper = word ? token.text.toUpper() : QByteArray();
    switch (create_) {
        case Create::First:
            create_ = word && upper == "CREATE" ? Create::Create : Create::Off;
            return;
        case Create::Off:
            return;
        case Create::Create:
            create_ = word && upper == "TABLE" ? Create::Table : Create::Off;
            return;
        case Create::Table:
            if (word && (upper == "IF" || upper == "NOT" || upper == "EXISTS")) return;
            create_ = word || token.kind == SqlToken::Kind::Identifier ? Create::Name : Create::Off;
            createdName_ = token.text;
            return;
        case Create::Name:
            // "db.table": the table is the name after the dot.
            if (token.kind == SqlToken::Kind::Punct && token.text == ".") {
                create_ = Create::Table;
            } else {
                created_.emplace(QString::fromUtf8(createdName_), 0);
                create_ = Create::Off;
            }
            return;
    }
}

void DumpRowCounter::statementEnd(const SqlStatement&) {
    counter_.statementEnded();
    if (create_ == Create::Name) created_.emplace(QString::fromUtf8(createdName_), 0);
    create_ = Create::First;
}

std::map<QString, std::uint64_t> DumpRowCounter::rows() const {
    std::map<QString, std::uint64_t> rows = created_;
    for (const auto& [table, count] : counter_.rows()) rows[table] += count;
    for (const auto& [table, count] : scanned_) rows[table] += count;
    return rows;
}

std::map<QString, std::uint64_t> DumpRowCounter::digests() const {
    std::map<QString, std::uint64_t> digests;
    for (const auto& [table, count] : rows()) {
        const auto read = counter_.rows().find(table);
        if (handedOver_.count(table) != 0 || (read != counter_.rows().end() && read->second != 0)) continue;
        const auto scanned = digests_.find(table);
        digests[table] = scanned == digests_.end() ? 0 : scanned->second;
    }
    return digests;
}

std::vector<TableRows> DumpRowCounter::tableRows() const {
    const std::map<QString, std::uint64_t> digests = this->digests();
    std::vector<TableRows> tables;
    for (const auto& [table, count] : rows()) {
        const auto digest = digests.find(table);
        tables.push_back(
            {table, count,
             digest == digests.end() ? std::nullopt : std::optional<std::uint64_t>(digest->second)});
    }
    return tables;
}

}  // namespace tervalo
