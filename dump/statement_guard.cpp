#include "dump/statement_guard.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace tervalo {

namespace {

using Kind = SqlToken::Kind;

// Statements longer than this are not among the short forms a dump writes (SET, DROP, LOCK...).
constexpr std::size_t kShortLimit = 4096;
constexpr int kMessageCharacters = 80;
// Names a statement of a body declares or qualifies others with: far more than a dump's hold.
constexpr std::size_t kMaxNames = 4096;
// Bytes held back after DEFINER = while the account is read (user and host are at most 80 and 255
// characters).
constexpr std::uint64_t kDefinerBytes = 4096;
// Bytes held back in an event's head while it is passed on disabled: a dump's schedule and
// comment (at most 64 characters) take a few hundred.
constexpr std::uint64_t kEventHeadBytes = 16384;

bool oneOf(const QByteArray& word, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return word == w; });
}

bool isWord(const SqlToken& t, const char* upper) {
    return t.kind == Kind::Word && t.text.toUpper() == upper;
}

bool isPunct(const SqlToken& t, char c) {
    return t.kind == Kind::Punct && t.text.size() == 1 && t.text[0] == c;
}

bool isName(const SqlToken& t) {
    return t.kind == Kind::Word || t.kind == Kind::Identifier;
}

// 12, 1e5, 0x1F and 0b101 are numbers; 1a and 2024erp are names.
bool isNumberLiteral(const QByteArray& t) {
    const auto digits = [&](qsizetype i, const char* set) {
        for (; i < t.size(); ++i)
            if (std::strchr(set, t[i]) == nullptr) return false;
        return true;
    };
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'b'))
        return digits(2, t[1] == 'x' ? "0123456789abcdefABCDEF" : "01");
    qsizetype i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i == t.size() || ((t[i] == 'e' || t[i] == 'E') && digits(i + 1, "0123456789"));
}

// A part of a name: a word, a quoted name, or a word that starts with a digit but is no number.
bool isNamePart(const SqlToken& t) {
    return isName(t) || (t.kind == Kind::Number && !isNumberLiteral(t.text));
}

// Client character sets in which every byte below 0x80 stands for itself, so that the server
// reads quotes and backslashes where this reader does (not so big5, cp932, gbk, sjis, gb18030, whose
// second bytes may be a backslash or a quote). A name not listed is refused, and so is "default",
// which stands for whatever the server was configured with.
bool isSafeCharset(const QByteArray& name) {
    return oneOf(name.toLower(),
                 {"utf8",   "utf8mb3",  "utf8mb4", "latin1",  "latin2", "latin5", "latin7",  "ascii",
                  "binary", "cp1250",   "cp1251",  "cp1256",  "cp1257", "cp850",  "cp852",   "cp866",
                  "koi8r",  "koi8u",    "greek",   "hebrew",  "swe7",   "dec8",   "hp8",     "armscii8",
                  "macce",  "macroman", "keybcs2", "geostd8", "tis620", "ujis",   "eucjpms", "euckr"});
}

// A collation of a safe character set: its name starts with the set's ("utf8mb4_general_ci"), or
// it is "binary".
bool isSafeCollation(const QByteArray& name) {
    const qsizetype cut = name.indexOf('_');
    return name.toLower() == "binary" || (cut > 0 && isSafeCharset(name.left(cut)));
}

// A sql_mode of named modes in ASCII (the server folds other letters, and reads a number as a set
// of bits), none of which changes how strings are read (a backslash no longer escapes, " quotes
// names) or how statements are parsed.
bool isSafeSqlMode(const SqlToken& t) {
    if (t.truncated) return false;
    for (const QByteArray& mode : t.text.toUpper().split(',')) {
        const QByteArray m = mode.trimmed();
        const bool named =
            std::all_of(m.begin(), m.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
        if (!named || m == "NO_BACKSLASH_ESCAPES" || m == "ANSI_QUOTES" || m == "ANSI" || m == "DB2" ||
            m == "MAXDB" || m == "MSSQL" || m == "ORACLE" || m == "POSTGRESQL")
            return false;
    }
    return true;
}

// Session variables that decide how the server splits text into strings, names and statements,
// and character_set_results, which a dump saves and puts back with them. Set only to a literal
// this guard reads alike, or back to a value saved from the same variable.
bool splitsText(const QByteArray& variable) {
    return oneOf(variable, {"sql_mode", "character_set_client", "character_set_connection",
                            "collation_connection", "character_set_results"});
}

// Whether an executable comment with this version ("!40101", "M!100616") runs on every server a
// dump is restored to: MySQL 5.7 and MariaDB 10.3 onwards.
bool runsEverywhere(const QByteArray& version) {
    const bool mariaDb = version.startsWith('M');
    const QByteArray digits = version.mid(mariaDb ? 2 : 1);
    if (digits.isEmpty()) return !mariaDb;
    return digits.toULongLong() <= (mariaDb ? 100300U : 50700U);
}

// A user variable's name as the server compares it (without case); empty for a name that holds
// other bytes than ASCII, whose folding this guard does not follow.
QByteArray userVariableKey(const SqlToken& t) {
    if (t.truncated) return {};
    for (const char c : t.text)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return {};
    return t.text.toLower();
}

bool isSafeEngine(const QByteArray& upper) {
    return oneOf(upper, {"INNODB", "MYISAM", "ARIA", "MEMORY", "HEAP", "CSV", "ARCHIVE", "BLACKHOLE",
                         "MRG_MYISAM", "MERGE", "ROCKSDB", "TOKUDB", "SEQUENCE"});
}

// Words after which a list of tables starts: each name after them or after a ',' at the same
// depth is a table, until a word that ends the list.
bool startsTableList(const QByteArray& upper) {
    return oneOf(upper, {"FROM", "JOIN", "STRAIGHT_JOIN", "UPDATE", "DELETE", "TABLE", "TABLES"});
}

// Words after which one name is a table (or view, routine, trigger, event): qualified, its first
// part is a database.
bool startsTablePosition(const QByteArray& upper) {
    return oneOf(upper, {"INTO", "EXISTS", "REFERENCES", "VIEW", "TRIGGER", "PROCEDURE", "FUNCTION", "EVENT",
                         "CALL", "LIKE", "TO", "TRUNCATE", "HANDLER"});
}

// Words that end a list of tables.
bool endsTableList(const QByteArray& upper) {
    return oneOf(upper, {"WHERE", "SET",    "GROUP",  "ORDER",   "LIMIT",   "HAVING",    "VALUES",
                         "VALUE", "SELECT", "WINDOW", "UNION",   "EXCEPT",  "INTERSECT", "WHEN",
                         "THEN",  "ELSE",   "END",    "DO",      "BEGIN",   "RETURN",    "WITH",
                         "FOR",   "LOCK",   "IF",     "DEFAULT", "RETURNS", "RETURNING"});
}

// Words between a list's start and its first table (DELETE LOW_PRIORITY QUICK IGNORE FROM ...).
bool isTableModifier(const QByteArray& upper) {
    return oneOf(upper, {"IGNORE", "LOW_PRIORITY", "HIGH_PRIORITY", "DELAYED", "QUICK", "LATERAL", "ONLY"});
}

// Words that steer where tables stand, and so name nothing when they stand alone.
bool isPositionWord(const QByteArray& upper) {
    return startsTableList(upper) || startsTablePosition(upper) || endsTableList(upper) ||
           isTableModifier(upper) ||
           oneOf(upper, {"ON", "USING", "INSERT", "REPLACE", "INDEX", "AS", "PARTITION"});
}

// Statements and clauses that reach another database, the server or its files.
bool isForbiddenInBody(const QByteArray& upper, const QByteArray& previous) {
    if (oneOf(upper, {"USE",      "GRANT",    "REVOKE", "INSTALL", "UNINSTALL", "SONAME",    "OUTFILE",
                      "DUMPFILE", "SHUTDOWN", "KILL",   "FLUSH",   "PURGE",     "LOAD_FILE", "PREPARE",
                      "EXECUTE",  "SHOW",     "GLOBAL", "BINLOG",  "RESET",     "DIRECTORY", "CONNECTION"}))
        return true;
    if (oneOf(upper, {"DATABASE", "SCHEMA", "USER", "ROLE", "SERVER", "TABLESPACE", "LOGFILE"}) &&
        oneOf(previous, {"CREATE", "DROP", "ALTER", "RENAME"}))
        return true;
    if (oneOf(upper, {"DATA", "XML", "INDEX"}) && previous == "LOAD") return true;
    if (oneOf(upper, {"MASTER", "REPLICATION"}) && previous == "CHANGE") return true;
    if (oneOf(upper, {"SLAVE", "SLAVES", "REPLICA", "REPLICAS", "ALL"}) && oneOf(previous, {"START", "STOP"}))
        return true;
    if (oneOf(upper, {"PASSWORD", "ROLE", "CHARSET", "CHARACTER", "STATEMENT"}) && previous == "SET")
        return true;
    return false;
}

using Tokens = std::vector<SqlToken>;

// Text of the input for a message: control characters (C0, DEL and C1) shown as \xNN, so that an
// archive's bytes never reach the terminal as its commands.
QString shownText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            shown += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, u'0').toUpper();
        } else {
            shown += c;
        }
    }
    return shown;
}

// Literals only: numbers, strings (with a charset introducer or X/B/N), NULL, TRUE/FALSE, DEFAULT
// and signs; no names, calls, variables or subqueries.
bool isRowLiteral(const SqlToken& t, const QByteArray& upper) {
    if (t.kind == Kind::Number || t.kind == Kind::String) return true;
    if (t.kind == Kind::Punct && (isPunct(t, ',') || isPunct(t, '-') || isPunct(t, '+') || isPunct(t, '.')))
        return true;
    return t.kind == Kind::Word &&
           (oneOf(upper, {"NULL", "TRUE", "FALSE", "DEFAULT", "\\N", "X", "B", "N"}) ||
            (upper.startsWith('_') && upper.size() > 1));
}

// How far a clause of a CREATE head has been read: whole (or absent), cut short by the end of
// the tokens read so far, or not in a form a dump writes.
enum class HeadClause { Read, Wait, Refused };

bool headWord(const Tokens& h, std::size_t i, const char* upper) {
    return i < h.size() && isWord(h[i], upper);
}

// [OR REPLACE]
HeadClause orReplace(const Tokens& h, std::size_t& i) {
    if (!headWord(h, i, "OR")) return HeadClause::Read;
    ++i;
    if (!headWord(h, i, "REPLACE")) return i < h.size() ? HeadClause::Refused : HeadClause::Wait;
    ++i;
    return HeadClause::Read;
}

// [ALGORITHM = word]
HeadClause algorithm(const Tokens& h, std::size_t& i) {
    if (!headWord(h, i, "ALGORITHM")) return HeadClause::Read;
    if (i + 3 > h.size()) return HeadClause::Wait;
    if (!isPunct(h[i + 1], '=') || h[i + 2].kind != Kind::Word) return HeadClause::Refused;
    i += 3;
    return HeadClause::Read;
}

// [DEFINER = CURRENT_USER[()] | user@host]
HeadClause definer(const Tokens& h, std::size_t& i) {
    if (!headWord(h, i, "DEFINER")) return HeadClause::Read;
    const std::size_t n = h.size();
    if (i + 3 > n) return HeadClause::Wait;
    if (!isPunct(h[i + 1], '=')) return HeadClause::Refused;
    i += 2;
    if (headWord(h, i, "CURRENT_USER")) {
        ++i;
        if (i < n && isPunct(h[i], '(')) {
            if (i + 2 > n) return HeadClause::Wait;
            if (!isPunct(h[i + 1], ')')) return HeadClause::Refused;
            i += 2;
        }
        return HeadClause::Read;
    }
    if (i + 3 > n) return HeadClause::Wait;
    const auto part = [](const SqlToken& p) {
        return p.kind == Kind::Identifier || p.kind == Kind::String || p.kind == Kind::Word;
    };
    if (!part(h[i]) || !isPunct(h[i + 1], '@') || !part(h[i + 2])) return HeadClause::Refused;
    i += 3;
    return HeadClause::Read;
}

// [SQL SECURITY word]
HeadClause sqlSecurity(const Tokens& h, std::size_t& i) {
    if (!headWord(h, i, "SQL")) return HeadClause::Read;
    if (i + 3 > h.size()) return HeadClause::Wait;
    if (!isWord(h[i + 1], "SECURITY") || h[i + 2].kind != Kind::Word) return HeadClause::Refused;
    i += 3;
    return HeadClause::Read;
}

// [IF NOT EXISTS], which only a table carries.
HeadClause ifNotExists(const Tokens& h, std::size_t& i) {
    if (!headWord(h, i, "IF")) return HeadClause::Read;
    if (i + 3 > h.size()) return HeadClause::Wait;
    if (!isWord(h[i + 1], "NOT") || !isWord(h[i + 2], "EXISTS")) return HeadClause::Refused;
    i += 3;
    return HeadClause::Read;
}

// The created object's name at i, bare or qualified with the target database, and one more
// token to see which: leaves i at its last part.
template <typename IsTarget>
HeadClause createdName(const Tokens& h, std::size_t& i, QByteArray& name, const IsTarget& isTarget) {
    if (i + 2 > h.size()) return HeadClause::Wait;
    if (!isName(h[i])) return HeadClause::Refused;
    name = h[i].text;
    if (isPunct(h[i + 1], '.')) {
        if (i + 4 > h.size()) return HeadClause::Wait;
        if (!isTarget(h[i].text) || !isName(h[i + 2])) return HeadClause::Refused;
        name = h[i + 2].text;
        i += 2;
    }
    return HeadClause::Read;
}

// @@[SESSION.|LOCAL.]name at k, a session variable read: the index after it, or 0; variable: its
// name in lower case. Never a global one, nor sql_log_bin (a dump keeps out of the binary log only
// with rights no restore account has).
std::size_t sessionRead(const Tokens& h, std::size_t k, QByteArray& variable) {
    const std::size_t n = h.size();
    if (k + 2 >= n || !isPunct(h[k], '@') || !isPunct(h[k + 1], '@')) return 0;
    k += 2;
    if (k + 2 < n && (isWord(h[k], "SESSION") || isWord(h[k], "LOCAL")) && isPunct(h[k + 1], '.')) k += 2;
    if (k >= n || h[k].kind != Kind::Word || h[k].truncated || isWord(h[k], "GLOBAL")) return 0;
    variable = h[k].text.toLower();
    if (variable == "sql_log_bin") return 0;
    return k + 1;
}

// @name at k, a user variable: the index after it, or 0.
std::size_t userVariable(const Tokens& h, std::size_t k) {
    if (k + 1 >= h.size() || !isPunct(h[k], '@') || isPunct(h[k + 1], '@')) return 0;
    const Kind kind = h[k + 1].kind;
    if (kind != Kind::Word && kind != Kind::Identifier && kind != Kind::String && kind != Kind::Number)
        return 0;
    return k + 2;
}

bool isCharsetName(const SqlToken& t) {
    return (t.kind == Kind::Word || t.kind == Kind::String) && !t.truncated;
}

// NAMES charset [COLLATE collation] at i: the index after it, or 0.
std::size_t setNames(const Tokens& h, std::size_t i) {
    const std::size_t n = h.size();
    if (i + 1 >= n || !isCharsetName(h[i + 1]) || !isSafeCharset(h[i + 1].text)) return 0;
    std::size_t next = i + 2;
    if (next < n && isWord(h[next], "COLLATE")) {
        if (next + 1 >= n || !isCharsetName(h[next + 1]) || !isSafeCollation(h[next + 1].text)) return 0;
        next += 2;
    }
    return next;
}

// The session variables a dump sets (lower case).
bool isDumpVariable(const QByteArray& variable) {
    return splitsText(variable) ||
           oneOf(variable, {"time_zone", "unique_checks", "foreign_key_checks", "sql_notes", "note_verbosity",
                            "autocommit", "check_constraint_checks", "sql_quote_show_create"});
}

// Whether a dump sets the session variable (lower case) to this literal.
bool isDumpLiteral(const QByteArray& variable, const SqlToken& value) {
    if (oneOf(variable, {"character_set_client", "character_set_connection", "character_set_results"}))
        return isCharsetName(value) && isSafeCharset(value.text);
    if (variable == "collation_connection") return isCharsetName(value) && isSafeCollation(value.text);
    if (variable == "sql_mode") return value.kind == Kind::String && isSafeSqlMode(value);
    if (variable == "time_zone")
        return value.kind == Kind::String || isWord(value, "SYSTEM") || isWord(value, "DEFAULT");
    return value.kind == Kind::Number || isWord(value, "ON") || isWord(value, "OFF") ||
           isWord(value, "DEFAULT");
}

}  // namespace

StatementGuard::StatementGuard(QString targetDatabase, bool caseInsensitiveNames, InsertCounter* counter)
    : target_(std::move(targetDatabase)), caseInsensitive_(caseInsensitiveNames), counter_(counter) {}

void StatementGuard::pass(std::uint64_t upTo) {
    if (upTo <= heldAt_) return;
    const auto count = qsizetype(std::min<std::uint64_t>(upTo - heldAt_, std::uint64_t(held_.size())));
    if (count > 0 && sink_ != nullptr) (*sink_)(held_.constData(), std::size_t(count));
    held_.remove(0, count);
    heldAt_ += std::uint64_t(count);
}

void StatementGuard::refuse(const SqlStatement& statement, std::uint64_t stopAt) {
    pass(stopAt);
    held_.clear();
    const QString excerpt = shownText(QString::fromUtf8(statement.excerpt).left(kMessageCharacters));
    throw StatementRefused(
        QStringLiteral("O backup contém uma instrução que um dump do banco não tem (linha %1): ")
            .arg(statement.line) +
        excerpt);
}

void StatementGuard::refuseLength(const SqlStatement& statement, std::uint64_t upTo) {
    pass(upTo);
    held_.clear();
    throw StatementRefused(
        QStringLiteral(
            "A instrução na linha %1 tem mais de %2 bytes, o limite do servidor (max_allowed_packet).")
            .arg(statement.line)
            .arg(limit_));
}

// The statement being read has grown past the limit: refused before its end is read.
void StatementGuard::checkLength() {
    const SqlStatement& statement = reader_.statement();
    const std::uint64_t settled = reader_.settled();
    if (limit_ != 0 && statement.line != 0 && settled - statement.start > limit_)
        refuseLength(statement, settled);
    // An account's name and host fit in a few hundred bytes: no more is held back for them.
    if (holdFrom_ != kNoHold && settled > holdFrom_ + kDefinerBytes) refuse(statement, settled);
    if (eventHoldFrom_ != kNoHold && settled > eventHoldFrom_ + kEventHeadBytes) refuse(statement, settled);
}

void StatementGuard::feed(const char* data, std::size_t size, const GuardSink& sink) {
    sink_ = &sink;
    held_.append(data, qsizetype(size));
    reader_.feed(data, size);
    checkLength();
    pass(std::min({reader_.settled(), holdFrom_, eventHoldFrom_}));
    sink_ = nullptr;
}

void StatementGuard::finish(const GuardSink& sink) {
    sink_ = &sink;
    reader_.finish();
    pass(heldAt_ + std::uint64_t(held_.size()));
    sink_ = nullptr;
    tablesCreated_.clear();
    for (const QString& table : createdInOrder_)
        if (created_.contains(table)) tablesCreated_ << table;
}

bool StatementGuard::isTarget(const QByteArray& name) const {
    const QString text = QString::fromUtf8(name);
    return caseInsensitive_ ? text.compare(target_, Qt::CaseInsensitive) == 0 : text == target_;
}

void StatementGuard::reset() {
    mode_ = Mode::Start;
    failed_ = false;
    commandSeen_ = false;
    sandbox_ = false;
    statementUnsure_ = false;
    definerStep_ = DefinerStep::None;
    definerText_.clear();
    holdFrom_ = kNoHold;
    eventStep_ = EventStep::None;
    eventHoldFrom_ = kNoHold;
    eventStatus_ = eventTurnedOff_ = false;
    head_.clear();
    object_ = Object::None;
    rows_ = Rows::Head;
    depth_ = 0;
    blocks_ = 0;
    pendingBegin_ = pendingEnd_ = false;
    tablePosition_ = tableUnlessCall_ = indexOn_ = aliasNext_ = declareNext_ = ddl_ = sequenceNext_ = false;
    lists_.clear();
    triggerOnSeen_ = false;
    previousWord_.clear();
    previousAt_ = previousAt2_ = false;
    nameParts_ = 0;
    nameAfterDot_ = nameInTablePosition_ = nameKeyword_ = nameIsAlias_ = nameDeclares_ = false;
    nameFirst_.clear();
    nameLast_.clear();
    engineNext_ = false;
    declared_.clear();
    bodyDeclared_.clear();
    qualifiers_.clear();
}

void StatementGuard::delimiterCommand(const QByteArray& delimiter, bool valid, const SqlStatement& line) {
    if (!valid || (delimiter != ";" && delimiter != ";;")) refuse(line, line.end);
    reset();
}

void StatementGuard::statementEnd(const SqlStatement& statement) {
    if (counter_) counter_->statementEnded();
    if (limit_ != 0 && statement.end - statement.start > limit_) refuseLength(statement, statement.end);
    bool ok = !failed_;
    if (ok) {
        switch (mode_) {
            case Mode::Start:
                break;  // nothing but the dump's sandbox comment
            case Mode::Short:
                ok = checkShort();
                break;
            case Mode::Insert:
                ok = rows_ == Rows::AfterTuple;
                break;
            case Mode::CreateHead:
                ok = false;
                break;
            case Mode::Body:
                finishName(nullptr);
                judgeQualifiers();
                ok = !failed_ && depth_ == 0 &&
                     (eventStep_ == EventStep::None || eventStep_ == EventStep::Body);
                break;
        }
    }
    if (!ok) refuse(statement, statement.end);
    if (eventTurnedOff_) ++eventsDisabled_;
    reset();
}

void StatementGuard::lineEnd(std::uint64_t at, const SqlStatement& statement) {
    if (commandSeen_) refuse(statement, at);
}

void StatementGuard::token(const SqlToken& token, const SqlStatement&) {
    if (counter_) counter_->take(token);
    // The client runs its own commands as soon as it has read their line: refused there.
    if (token.kind == Kind::Command) {
        if (!(sandbox_ && token.text == "-")) commandSeen_ = failed_ = true;
        return;
    }
    if (failed_) return;
    trackDefiner(token);
    // A server that skips an executable comment (its version is higher) ends it at the first
    // "*/", even one inside a string.
    if (token.inExecutableComment && token.holdsCommentEnd) {
        failed_ = true;
        return;
    }
    if (sandbox_) {
        if (token.kind == Kind::ExecClose) {
            sandbox_ = false;
        } else if (token.kind != Kind::Word) {
            failed_ = true;
        }
        return;
    }
    if (token.kind == Kind::ExecOpen) {
        if (token.text == "M!999999" && mode_ == Mode::Start && head_.empty()) {
            sandbox_ = true;
        } else {
            skippableComment_ = !runsEverywhere(token.text);
            if (skippableComment_) statementUnsure_ = true;
        }
        return;
    }
    if (token.kind == Kind::ExecClose) {
        skippableComment_ = false;
        return;
    }
    // The server ends a "--" comment at a control character too, where the client does not
    // see one: no control character stands outside strings.
    if (token.kind == Kind::Punct &&
        (static_cast<unsigned char>(token.text[0]) < 0x20 || token.text[0] == 0x7f)) {
        failed_ = true;
        return;
    }
    statementToken(token);
}

void StatementGuard::statementToken(const SqlToken& t) {
    switch (mode_) {
        case Mode::Start: {
            if (t.kind != Kind::Word) {
                failed_ = true;
                return;
            }
            const QByteArray first = t.text.toUpper();
            head_.push_back(t);
            if (oneOf(first, {"SET", "DROP", "LOCK", "UNLOCK", "ALTER"})) {
                mode_ = Mode::Short;
            } else if (first == "INSERT" || first == "REPLACE") {
                mode_ = Mode::Insert;
                rows_ = Rows::Head;
            } else if (first == "CREATE") {
                mode_ = Mode::CreateHead;
            } else {
                failed_ = true;
            }
            return;
        }
        case Mode::Short:
            if (head_.size() >= kShortLimit) {
                failed_ = true;
                return;
            }
            head_.push_back(t);
            return;
        case Mode::Insert:
            insertToken(t);
            return;
        case Mode::CreateHead:
            createHeadToken(t);
            return;
        case Mode::Body:
            bodyToken(t);
            return;
    }
}

// INSERT [IGNORE] INTO t [(columns)] VALUES (literals), ... and REPLACE INTO likewise.
void StatementGuard::insertToken(const SqlToken& t) {
    const QByteArray upper = t.kind == Kind::Word ? t.text.toUpper() : QByteArray();
    switch (rows_) {
        case Rows::Head:
            insertHeadToken(t, upper);
            return;
        case Rows::Columns:
            if (isPunct(t, ')')) {
                rows_ = Rows::ExpectValues;
            } else if (!(isName(t) || isPunct(t, ','))) {
                failed_ = true;
            }
            return;
        case Rows::ExpectValues:
            if (upper == "VALUES" || upper == "VALUE") {
                rows_ = Rows::ExpectTuple;
            } else {
                failed_ = true;
            }
            return;
        case Rows::ExpectTuple:
            if (!isPunct(t, '(')) failed_ = true;
            rows_ = Rows::InTuple;
            return;
        case Rows::InTuple:
            if (isPunct(t, ')')) {
                rows_ = Rows::AfterTuple;
            } else if (!isRowLiteral(t, upper)) {
                failed_ = true;
            }
            return;
        case Rows::AfterTuple:
            if (isPunct(t, ',')) {
                rows_ = Rows::ExpectTuple;
            } else {
                failed_ = true;
            }
            return;
    }
}

// INSERT, [IGNORE], INTO, name [. name], up to the column list or VALUES.
void StatementGuard::insertHeadToken(const SqlToken& t, const QByteArray& upper) {
    head_.push_back(t);
    // At most six tokens before the list.
    if (head_.size() > 8) {
        failed_ = true;
        return;
    }
    if (!(isPunct(t, '(') || upper == "VALUES" || upper == "VALUE")) return;
    std::size_t i = 1;
    if (isWord(head_[0], "INSERT") && isWord(head_[i], "IGNORE")) ++i;
    if (i >= head_.size() || !isWord(head_[i], "INTO")) {
        failed_ = true;
        return;
    }
    ++i;
    const std::size_t nameEnd = head_.size() - 1;
    const bool unqualified = nameEnd == i + 1 && isName(head_[i]);
    const bool qualifiedWithTarget = nameEnd == i + 3 && isName(head_[i]) && isPunct(head_[i + 1], '.') &&
                                     isName(head_[i + 2]) && isTarget(head_[i].text);
    if (!unqualified && !qualifiedWithTarget) {
        failed_ = true;
        return;
    }
    rows_ = isPunct(t, '(') ? Rows::Columns : Rows::ExpectTuple;
}

// CREATE [OR REPLACE] [ALGORITHM = w] [DEFINER = user] [SQL SECURITY w] [AGGREGATE]
// TABLE|VIEW|TRIGGER|PROCEDURE|FUNCTION|EVENT [IF NOT EXISTS] name ...
// Read again from its start at each token until the name is whole; then the rest is a body.
void StatementGuard::createHeadToken(const SqlToken& t) {
    if (head_.size() > 24) {
        failed_ = true;
        return;
    }
    head_.push_back(t);
    std::size_t i = 1;
    for (const auto clause : {orReplace, algorithm, definer, sqlSecurity}) {
        const HeadClause read = clause(head_, i);
        if (read == HeadClause::Refused) failed_ = true;
        if (read != HeadClause::Read) return;
    }
    if (headWord(head_, i, "AGGREGATE")) ++i;
    if (i >= head_.size()) return;
    const Object kind = createdObject(head_[i]);
    if (kind == Object::None) {
        failed_ = true;
        return;
    }
    if (kind == Object::Event && disableEvents_ && eventStep_ == EventStep::None) {
        eventStep_ = EventStep::Head;
        eventHoldFrom_ = head_[i].offset + std::uint64_t(head_[i].text.size());
    }
    // Views, triggers, routines and events carry no ALGORITHM/SECURITY other than a view's.
    ++i;
    if (kind == Object::Table) {
        const HeadClause read = ifNotExists(head_, i);
        if (read == HeadClause::Refused) failed_ = true;
        if (read != HeadClause::Read) return;
    }
    QByteArray name;
    const HeadClause read =
        createdName(head_, i, name, [this](const QByteArray& db) { return isTarget(db); });
    if (read == HeadClause::Refused) failed_ = true;
    if (read != HeadClause::Read) return;
    object_ = kind;
    noteCreated(kind, QString::fromUtf8(name));
    // The rest is a body: checked token by token, starting with the one after the name.
    std::vector<SqlToken> rest(head_.begin() + std::ptrdiff_t(i + 1), head_.end());
    head_.clear();
    mode_ = Mode::Body;
    for (const SqlToken& r : rest) {
        bodyToken(r);
        if (failed_) return;
    }
}

StatementGuard::Object StatementGuard::createdObject(const SqlToken& t) {
    const QByteArray object = t.kind == Kind::Word ? t.text.toUpper() : QByteArray();
    if (object == "TABLE") return Object::Table;
    if (object == "VIEW") return Object::View;
    if (object == "TRIGGER") return Object::Trigger;
    if (object == "PROCEDURE" || object == "FUNCTION") return Object::Routine;
    if (object == "EVENT") return Object::Event;
    return Object::None;
}

void StatementGuard::noteCreated(Object kind, const QString& name) {
    if (kind == Object::Table) {
        if (!seen_.contains(name)) {
            seen_.insert(name);
            createdInOrder_.push_back(name);
        }
        created_.insert(name);
    } else {
        createsProgramObjects_ = true;
        if (kind == Object::View) created_.remove(name);
        if (!definerText_.isEmpty()) {
            const auto object = kind == Object::View      ? DefinerSeen::Object::View
                                : kind == Object::Trigger ? DefinerSeen::Object::Trigger
                                : kind == Object::Routine ? DefinerSeen::Object::Routine
                                                          : DefinerSeen::Object::Event;
            definers_.push_back({object, shownText(name), definerText_});
        }
    }
}

// DEFINER = user@host in a CREATE head, token by token: noted for definers(), and with
// rewriteDefiners passed on as DEFINER = CURRENT_USER. From the '=' on the bytes are held back
// until the clause is whole, so that none of the account's reaches the sink.
void StatementGuard::trackDefiner(const SqlToken& t) {
    const auto part = [](const SqlToken& p) {
        return p.kind == Kind::Identifier || p.kind == Kind::String || p.kind == Kind::Word;
    };
    const DefinerStep step = definerStep_;
    definerStep_ = DefinerStep::None;
    if (mode_ != Mode::CreateHead) {
        holdFrom_ = kNoHold;
        return;
    }
    switch (step) {
        case DefinerStep::None:
            if (isWord(t, "DEFINER")) definerStep_ = DefinerStep::Word;
            return;
        case DefinerStep::Word:
            if (!isPunct(t, '=')) return;
            definerStep_ = DefinerStep::Equals;
            if (rewriteDefiners_) holdFrom_ = t.offset + 1;
            return;
        case DefinerStep::Equals:
            if (part(t) && !isWord(t, "CURRENT_USER")) {
                definerStep_ = DefinerStep::User;
                definerAt_ = t.offset;
                definerUser_ = t.text;
            }
            break;
        case DefinerStep::User:
            if (isPunct(t, '@')) definerStep_ = DefinerStep::At;
            break;
        case DefinerStep::At:
            if (part(t)) {
                definerStep_ = DefinerStep::Host;
                definerHost_ = t.text;
            }
            break;
        case DefinerStep::Host:
            definerText_ = shownText(QString::fromUtf8(definerUser_ + '@' + definerHost_));
            if (rewriteDefiners_) replaceDefiner(t.offset);
            break;
    }
    if (definerStep_ == DefinerStep::None) holdFrom_ = kNoHold;
}

// Passes on what comes before the account, CURRENT_USER in its place, and drops the account's
// bytes up to the next token (upTo).
void StatementGuard::replaceDefiner(std::uint64_t upTo) {
    replaceHeld(definerAt_, upTo, "CURRENT_USER ");
}

// Passes on what is held before from, text in place of the bytes from there up to to, and drops
// those. Bytes already passed on cannot be changed: the statement is then refused.
void StatementGuard::replaceHeld(std::uint64_t from, std::uint64_t to, const char* text) {
    if (from < heldAt_ || to < from) {
        failed_ = true;
        return;
    }
    pass(from);
    if (sink_ != nullptr) (*sink_)(text, std::strlen(text));
    const auto drop = qsizetype(std::min<std::uint64_t>(to - heldAt_, std::uint64_t(held_.size())));
    held_.remove(0, drop);
    heldAt_ += std::uint64_t(drop);
}

// A token of an event's head after its name, while events are passed on disabled. Strings,
// comments and names never come here as words, and nothing after DO does.
void StatementGuard::eventHeadToken(const SqlToken& t) {
    // A server that skips the comment would skip the DISABLE written there.
    if (skippableComment_) {
        failed_ = true;
        return;
    }
    const QByteArray upper = t.kind == Kind::Word ? t.text.toUpper() : QByteArray();
    const auto end = t.offset + std::uint64_t(t.text.size());
    const EventStep step = eventStep_;
    eventStep_ = EventStep::Head;
    if (step == EventStep::AfterDisable && upper == "ON") {
        eventStep_ = EventStep::AfterOn;
        eventOnAt_ = t.offset;
        return;
    }
    if (step == EventStep::AfterOn && (upper == "SLAVE" || upper == "REPLICA")) {
        // DISABLE ON SLAVE: both words become blanks, what stands between them stays.
        replaceHeld(eventOnAt_, eventOnAt_ + 2, " ");
        replaceHeld(t.offset, end, " ");
        return;
    }
    if (upper == "ENABLE") {
        replaceHeld(t.offset, end, "DISABLE");
        eventStatus_ = eventTurnedOff_ = true;
    } else if (upper == "DISABLE") {
        eventStatus_ = true;
        eventStep_ = EventStep::AfterDisable;
    } else if ((upper == "COMMENT" || upper == "DO") && !eventStatus_) {
        // The server takes the status before the comment, and an event without one enabled.
        replaceHeld(t.offset, t.offset, "DISABLE ");
        eventStatus_ = eventTurnedOff_ = true;
    }
    if (upper == "DO") {
        eventStep_ = EventStep::Body;
        eventHoldFrom_ = kNoHold;
    }
}

// A name's first part is judged when the name ends: in a table position, in a call and in three
// parts it is a database; in two parts elsewhere it may be a table or alias of the statement, which
// only the statement's end tells.
void StatementGuard::finishName(const SqlToken* next) {
    if (nameParts_ == 0) return;
    // "t.*" is a name in two parts too.
    const int parts = nameParts_ + (nameAfterDot_ ? 1 : 0);
    nameParts_ = 0;
    nameAfterDot_ = false;
    if (parts == 1 && nameKeyword_) return;
    if (nameInTablePosition_) {
        declare(nameLast_, declared_);
        aliasNext_ = true;
    } else if (parts == 1 && nameIsAlias_) {
        declare(nameLast_, declared_);
    }
    if (parts == 1) {
        if (nameDeclares_) declare(nameLast_, bodyDeclared_);
        return;
    }
    const bool call = next != nullptr && isPunct(*next, '(');
    if (parts >= 3 || nameInTablePosition_ || call || object_ == Object::Table) {
        if (!isTarget(nameFirst_)) failed_ = true;
    } else if (qualifiers_.size() < kMaxNames) {
        qualifiers_.push_back(nameFirst_);
    } else {
        failed_ = true;
    }
}

QByteArray StatementGuard::nameKey(const QByteArray& name) const {
    return caseInsensitive_ ? name.toLower() : name;
}

void StatementGuard::declare(const QByteArray& name, QSet<QByteArray>& names) {
    names.insert(nameKey(name));
    if (std::size_t(names.size()) > kMaxNames) failed_ = true;
}

// The end of a statement of a body: each two-part name's first part must be the target database,
// a table or alias of the statement, a variable the body declared, or a trigger's NEW or OLD row.
void StatementGuard::judgeQualifiers() {
    for (const QByteArray& first : qualifiers_) {
        const QByteArray key = nameKey(first);
        const bool row = object_ == Object::Trigger && oneOf(first.toUpper(), {"NEW", "OLD"});
        if (!row && !isTarget(first) && !declared_.contains(key) && !bodyDeclared_.contains(key))
            failed_ = true;
    }
    qualifiers_.clear();
    declared_.clear();
    lists_.clear();
    tablePosition_ = aliasNext_ = tableUnlessCall_ = indexOn_ = ddl_ = false;
}

// The body of a table, view, trigger, routine or event.
void StatementGuard::bodyToken(const SqlToken& t) {
    if (eventStep_ != EventStep::None && eventStep_ != EventStep::Body) eventHeadToken(t);
    bodyVariables(t);
    if (!continueName(t)) {
        finishName(&t);
        bodyStep(t);
    }
    previousAt2_ = previousAt_ && isPunct(t, '@');
    previousAt_ = isPunct(t, '@');
}

// A part after a dot, or a dot after a part, continues the name being read.
bool StatementGuard::continueName(const SqlToken& t) {
    if (nameParts_ == 0) return false;
    if (nameAfterDot_ && isNamePart(t)) {
        ++nameParts_;
        nameLast_ = t.text;
        nameAfterDot_ = false;
        return true;
    }
    if (!nameAfterDot_ && isPunct(t, '.')) {
        nameAfterDot_ = true;
        return true;
    }
    return false;
}

void StatementGuard::startName(const SqlToken& t, const QByteArray& upper) {
    nameParts_ = 1;
    nameAfterDot_ = false;
    nameFirst_ = nameLast_ = t.text;
    nameKeyword_ = t.kind == Kind::Word && isPositionWord(upper);
    nameInTablePosition_ = tablePosition_;
    nameIsAlias_ = aliasNext_ && !nameKeyword_;
    nameDeclares_ = declareNext_ && !nameKeyword_;
    if (!nameKeyword_) tablePosition_ = false;
}

// Variables a body reads or writes: no global one (plain SET GLOBAL is refused among the words),
// no setting that decides how text is split, and each user variable noted as one the body may
// change while the rows load (a trigger fires then).
void StatementGuard::bodyVariables(const SqlToken& t) {
    const bool named = isNamePart(t) || t.kind == Kind::String;
    if (named && previousAt2_ && t.text.toLower() == "global") failed_ = true;
    if (named && previousAt_ && !previousAt2_) {
        const QByteArray key = userVariableKey(t);
        if (key.isEmpty() || std::size_t(touched_.size()) >= kMaxNames) {
            touchedAll_ = true;
        } else {
            touched_.insert(key);
        }
    }
    // What changes how the client and the server read the rest of the input is refused even
    // read: an unquoted BEGIN may be a name, and then a ';' ends the body where this guard
    // would not see it end.
    if ((t.kind == Kind::Word || t.kind == Kind::Identifier) &&
        oneOf(t.text.toUpper(), {"SQL_MODE", "NAMES", "CHARACTER_SET_CLIENT", "CHARACTER_SET_CONNECTION",
                                 "COLLATION_CONNECTION", "CHARACTER_SET_RESULTS", "SQL_LOG_BIN"}))
        failed_ = true;
}

void StatementGuard::bodyStep(const SqlToken& t) {
    const bool word = t.kind == Kind::Word;
    const QByteArray upper = word ? t.text.toUpper() : QByteArray();
    trackBlocks(word, upper);
    // INSERT/REPLACE and USING name tables unless they are calls (INSERT(), REPLACE(), USING (a)).
    if (tableUnlessCall_) {
        tableUnlessCall_ = false;
        if (!isPunct(t, '(')) tablePosition_ = true;
    }
    if (!isPunct(t, '(')) sequenceNext_ = false;
    const bool aliasFollows = aliasNext_ && upper == "AS";
    if (isNamePart(t)) startName(t, upper);
    aliasNext_ = aliasFollows;
    declareNext_ = upper == "DECLARE" || upper == "FOR";
    if (word) {
        bodyWord(upper);
    } else if (t.kind == Kind::Punct) {
        bodyPunct(t.text.isEmpty() ? '\0' : t.text[0]);
    } else {
        // An engine is a bare word: quoted, it would pass for any.
        if (engineNext_) failed_ = true;
        engineNext_ = false;
    }
}

// A BEGIN or END read before is judged by the word after it: END IF / END WHILE ... close no
// block, END, END CASE and END label do; BEGIN WORK / BEGIN TRANSACTION open none.
void StatementGuard::trackBlocks(bool word, const QByteArray& upper) {
    if (pendingEnd_) {
        pendingEnd_ = false;
        if (!(word && oneOf(upper, {"IF", "WHILE", "LOOP", "REPEAT", "FOR"}))) --blocks_;
    }
    if (pendingBegin_) {
        pendingBegin_ = false;
        if (!(word && oneOf(upper, {"WORK", "TRANSACTION"}))) ++blocks_;
    }
}

void StatementGuard::bodyWord(const QByteArray& upper) {
    if (!previousAt2_ && isForbiddenInBody(upper, previousWord_)) failed_ = true;
    if (engineNext_ && !isSafeEngine(upper)) failed_ = true;
    engineNext_ = upper == "ENGINE" && (object_ == Object::Table || ddl_);
    if (upper == "TABLE" && oneOf(previousWord_, {"CREATE", "ALTER", "TEMPORARY"})) ddl_ = true;
    if (upper == "BEGIN") pendingBegin_ = true;
    if (upper == "CASE") ++blocks_;
    if (upper == "END") pendingEnd_ = true;
    steerTables(upper);
    previousWord_ = upper;
}

// Where the next names are tables.
void StatementGuard::steerTables(const QByteArray& upper) {
    // ON UPDATE/ON DELETE of a key, ON DUPLICATE KEY UPDATE and FOR UPDATE start no list.
    const bool clause =
        (upper == "UPDATE" || upper == "DELETE") && oneOf(previousWord_, {"ON", "KEY", "FOR"});
    if (startsTableList(upper) && !clause) {
        tablePosition_ = true;
        if (lists_.empty() || lists_.back() != depth_) openList();
    } else if (startsTablePosition(upper) || (upper == "FOR" && previousWord_ == "VALUE")) {
        // ... and NEXT VALUE FOR s, PREVIOUS VALUE FOR s: a sequence is a table
        tablePosition_ = true;
    } else if (upper == "INSERT" || upper == "REPLACE" || upper == "USING") {
        tableUnlessCall_ = true;
    } else if (upper == "INDEX") {
        indexOn_ = true;
    } else if (oneOf(upper, {"NEXTVAL", "LASTVAL", "SETVAL"})) {
        sequenceNext_ = true;
    } else if (upper == "ON") {
        // A trigger's table, an index's table (DROP INDEX i ON t), or a join's condition.
        const bool triggerTable = object_ == Object::Trigger && !triggerOnSeen_;
        if (object_ == Object::Trigger) triggerOnSeen_ = true;
        tablePosition_ = triggerTable || indexOn_;
        indexOn_ = false;
    } else if (upper == "PARTITION") {
        tablePosition_ = false;
    } else if (endsTableList(upper)) {
        tablePosition_ = false;
        while (!lists_.empty() && lists_.back() >= depth_) lists_.pop_back();
    }
}

void StatementGuard::openList() {
    lists_.push_back(depth_);
    if (lists_.size() > kMaxNames) failed_ = true;
}

void StatementGuard::bodyPunct(char c) {
    // "ENGINE = x": the engine is still to come.
    if (c == '=' && engineNext_) return;
    if (c != '@') engineNext_ = false;
    if (c == '(') {
        ++depth_;
        indexOn_ = false;
        // "FROM (a JOIN b ...)": the list goes on inside the parentheses.
        if (tablePosition_) openList();
        // NEXTVAL(s), LASTVAL(s), SETVAL(s, n) name a sequence, a table.
        if (sequenceNext_) tablePosition_ = true;
        sequenceNext_ = false;
    } else if (c == ')') {
        --depth_;
        if (depth_ < 0) failed_ = true;
        while (!lists_.empty() && lists_.back() > depth_) lists_.pop_back();
        tablePosition_ = false;
        // "(SELECT ...) d": a derived table's alias.
        aliasNext_ = !lists_.empty() && lists_.back() == depth_;
    } else if (c == ',') {
        tablePosition_ = !lists_.empty() && lists_.back() == depth_;
    } else if (c == ';') {
        // Inside BEGIN ... END a ';' ends a statement of the body; elsewhere the server
        // would run what follows as a statement of its own.
        if (blocks_ <= 0 || depth_ != 0 || object_ == Object::Table || object_ == Object::View)
            failed_ = true;
        judgeQualifiers();
    } else if (c != '.' && c != '@') {
        tablePosition_ = false;
    }
}

bool StatementGuard::checkShort() {
    const std::vector<SqlToken>& h = head_;
    const std::size_t n = h.size();
    const QByteArray first = h[0].text.toUpper();
    // name or target.name at i; returns the index after it, or 0.
    auto name = [&](std::size_t i) -> std::size_t {
        if (i >= n || !isName(h[i])) return 0;
        if (i + 1 < n && isPunct(h[i + 1], '.')) {
            if (i + 2 >= n || !isName(h[i + 2]) || !isTarget(h[i].text)) return 0;
            return i + 3;
        }
        return i + 1;
    };
    if (first == "SET") return checkSet();
    if (first == "UNLOCK") return n == 2 && isWord(h[1], "TABLES");
    if (first == "ALTER") {
        // ALTER TABLE t DISABLE KEYS / ENABLE KEYS
        if (n < 2 || !isWord(h[1], "TABLE")) return false;
        const std::size_t i = name(2);
        return i != 0 && i + 2 == n && (isWord(h[i], "DISABLE") || isWord(h[i], "ENABLE")) &&
               isWord(h[i + 1], "KEYS");
    }
    if (first == "LOCK") {
        // LOCK TABLES t WRITE [, t READ [LOCAL] ...]
        if (n < 2 || !isWord(h[1], "TABLES")) return false;
        std::size_t i = 2;
        for (;;) {
            i = name(i);
            if (i == 0 || i >= n) return false;
            if (isWord(h[i], "LOW_PRIORITY")) ++i;
            if (i < n && isWord(h[i], "WRITE")) {
                ++i;
            } else if (i < n && isWord(h[i], "READ")) {
                ++i;
                if (i < n && isWord(h[i], "LOCAL")) ++i;
            } else {
                return false;
            }
            if (i == n) return true;
            if (!isPunct(h[i], ',')) return false;
            ++i;
        }
    }
    if (first == "DROP") {
        // DROP TABLE|VIEW IF EXISTS a [, b ...]; DROP TRIGGER|PROCEDURE|FUNCTION|EVENT IF EXISTS a
        if (n < 5 || h[1].kind != Kind::Word || !isWord(h[2], "IF") || !isWord(h[3], "EXISTS")) return false;
        const QByteArray what = h[1].text.toUpper();
        const bool list = what == "TABLE" || what == "VIEW";
        if (!list && !oneOf(what, {"TRIGGER", "PROCEDURE", "FUNCTION", "EVENT"})) return false;
        std::size_t i = 4;
        for (;;) {
            i = name(i);
            if (i == 0) return false;
            if (i == n) return true;
            if (!list || !isPunct(h[i], ',')) return false;
            ++i;
        }
    }
    return false;
}

// SET of user variables from session variables, and of the session variables a dump sets. Notes
// which session variable each user variable holds, for the SET that puts it back.
bool StatementGuard::checkSet() {
    const std::vector<SqlToken>& h = head_;
    const std::size_t n = h.size();
    std::size_t i = 1;
    while (i < n) {
        std::size_t next = 0;
        if (isWord(h[i], "NAMES")) {
            next = setNames(h, i);
        } else if (const std::size_t v = userVariable(h, i); v != 0) {
            // @name = @@variable
            const QByteArray key = userVariableKey(h[i + 1]);
            QByteArray variable;
            if (v >= n || !isPunct(h[v], '=') || key.isEmpty()) return false;
            next = sessionRead(h, v + 1, variable);
            // A server that skips the comment around it keeps what the variable held before.
            if (statementUnsure_ || std::size_t(saved_.size()) >= kMaxNames) {
                saved_.remove(key);
            } else {
                saved_.insert(key, variable);
            }
        } else {
            next = setSessionVariable(i);
        }
        if (next == 0) return false;
        if (next == n) return true;
        if (!isPunct(h[next], ',')) return false;
        i = next + 1;
    }
    return false;
}

// [@@][SESSION.|LOCAL.]variable or [SESSION|LOCAL] variable, then = value, at i: the index after
// it, or 0.
std::size_t StatementGuard::setSessionVariable(std::size_t i) const {
    const std::vector<SqlToken>& h = head_;
    const std::size_t n = h.size();
    std::size_t k = i;
    if (k + 1 < n && isPunct(h[k], '@') && isPunct(h[k + 1], '@')) {
        k += 2;
        if (k + 2 < n && (isWord(h[k], "SESSION") || isWord(h[k], "LOCAL")) && isPunct(h[k + 1], '.')) k += 2;
    } else if (k + 1 < n && (isWord(h[k], "SESSION") || isWord(h[k], "LOCAL")) &&
               h[k + 1].kind == Kind::Word) {
        ++k;
    }
    if (k + 2 >= n || h[k].kind != Kind::Word || h[k].truncated || !isPunct(h[k + 1], '=')) return 0;
    const QByteArray variable = h[k].text.toLower();
    if (!isDumpVariable(variable)) return 0;
    const std::size_t valueAt = k + 2;
    if (const std::size_t after = userVariable(h, valueAt); after != 0)
        return !splitsText(variable) || holdsSaved(h[valueAt + 1], variable) ? after : 0;
    return isDumpLiteral(variable, h[valueAt]) ? valueAt + 1 : 0;
}

// Whether the user variable named by t holds what an earlier SET saved from this session
// variable, and nothing a body of this input could have changed since.
bool StatementGuard::holdsSaved(const SqlToken& t, const QByteArray& variable) const {
    const QByteArray key = userVariableKey(t);
    return !key.isEmpty() && !touchedAll_ && !touched_.contains(key) && saved_.value(key) == variable;
}

}  // namespace tervalo
