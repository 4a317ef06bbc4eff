#include "restore/statement_guard.h"

#include <algorithm>
#include <initializer_list>

namespace tervalo {

namespace {

using Kind = SqlToken::Kind;

// Statements longer than this are not among the short forms a dump writes (SET, DROP, LOCK...).
constexpr std::size_t kShortLimit = 4096;
constexpr int kMessageCharacters = 80;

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

// Client character sets in which every byte below 0x80 stands for itself, so that the server
// reads quotes and backslashes where this reader does (not so big5, cp932, gbk, sjis, gb18030).
bool isSafeCharset(const QByteArray& name) {
    return oneOf(name.toLower(), {"utf8",   "utf8mb3", "utf8mb4",  "latin1", "latin2",   "latin5",  "latin7",
                                  "ascii",  "binary",  "cp1250",   "cp1251", "cp1256",   "cp1257",  "cp850",
                                  "cp852",  "cp866",   "koi8r",    "koi8u",  "greek",    "hebrew",  "swe7",
                                  "dec8",   "hp8",     "armscii8", "macce",  "macroman", "keybcs2", "geostd8",
                                  "tis620", "ujis",    "eucjpms",  "euckr",  "default"});
}

// Modes that change how strings are read (a backslash no longer escapes, " quotes names).
bool isSafeSqlMode(const SqlToken& t) {
    if (t.truncated) return false;
    for (const QByteArray& mode : t.text.toUpper().split(',')) {
        const QByteArray m = mode.trimmed();
        if (m == "NO_BACKSLASH_ESCAPES" || m == "ANSI_QUOTES" || m == "ANSI" || m == "DB2" || m == "MAXDB" ||
            m == "MSSQL" || m == "ORACLE" || m == "POSTGRESQL")
            return false;
    }
    return true;
}

bool isSafeEngine(const QByteArray& upper) {
    return oneOf(upper, {"INNODB", "MYISAM", "ARIA", "MEMORY", "HEAP", "CSV", "ARCHIVE", "BLACKHOLE",
                         "MRG_MYISAM", "MERGE", "ROCKSDB", "TOKUDB", "SEQUENCE"});
}

// Words after which a name is a table (or view, routine, trigger, event): qualified, its first
// part is a database.
bool startsTablePosition(const QByteArray& upper) {
    return oneOf(upper, {"FROM", "JOIN", "STRAIGHT_JOIN", "INTO", "UPDATE", "TABLE", "TABLES", "EXISTS",
                         "REFERENCES", "VIEW", "TRIGGER", "PROCEDURE", "FUNCTION", "EVENT", "CALL", "LIKE",
                         "TO", "TRUNCATE", "HANDLER"});
}

// Words that end a list of tables.
bool endsTableList(const QByteArray& upper) {
    return oneOf(upper, {"WHERE",  "ON",    "USING",  "SET",     "GROUP",  "ORDER",  "LIMIT",     "HAVING",
                         "VALUES", "VALUE", "SELECT", "WINDOW",  "UNION",  "EXCEPT", "INTERSECT", "WHEN",
                         "THEN",   "ELSE",  "END",    "DO",      "BEGIN",  "RETURN", "PARTITION", "WITH",
                         "FOR",    "LOCK",  "IF",     "DEFAULT", "RETURNS"});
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

// @@[SESSION.|LOCAL.]name at k, a session variable read: the index after it, or 0.
std::size_t sessionRead(const Tokens& h, std::size_t k) {
    const std::size_t n = h.size();
    if (k + 2 >= n || !isPunct(h[k], '@') || !isPunct(h[k + 1], '@')) return 0;
    k += 2;
    if (k + 2 < n && (isWord(h[k], "SESSION") || isWord(h[k], "LOCAL")) && isPunct(h[k + 1], '.')) k += 2;
    if (k >= n || h[k].kind != Kind::Word || isWord(h[k], "GLOBAL")) return 0;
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

// NAMES charset [COLLATE collation] at i: the index after it, or 0.
std::size_t setNames(const Tokens& h, std::size_t i) {
    const std::size_t n = h.size();
    if (i + 1 >= n || !(h[i + 1].kind == Kind::Word || h[i + 1].kind == Kind::String) ||
        !isSafeCharset(h[i + 1].text))
        return 0;
    std::size_t next = i + 2;
    if (next < n && isWord(h[next], "COLLATE")) {
        if (next + 1 >= n || !(h[next + 1].kind == Kind::Word || h[next + 1].kind == Kind::String)) return 0;
        next += 2;
    }
    return next;
}

// Whether a dump sets the session variable (lower case) to value; a value read from a user
// variable holds what an earlier SET of the same dump saved.
bool isDumpSessionValue(const QByteArray& variable, const SqlToken& value, bool fromVariable) {
    if (variable == "character_set_client" || variable == "character_set_connection")
        return fromVariable ||
               ((value.kind == Kind::Word || value.kind == Kind::String) && isSafeCharset(value.text));
    if (variable == "character_set_results" || variable == "collation_connection")
        return fromVariable || value.kind == Kind::Word || value.kind == Kind::String;
    if (variable == "time_zone")
        return fromVariable || value.kind == Kind::String || isWord(value, "SYSTEM") ||
               isWord(value, "DEFAULT");
    if (variable == "sql_mode") return fromVariable || (value.kind == Kind::String && isSafeSqlMode(value));
    if (oneOf(variable, {"unique_checks", "foreign_key_checks", "sql_notes", "note_verbosity", "autocommit",
                         "check_constraint_checks", "sql_quote_show_create", "sql_log_bin"}))
        return fromVariable || value.kind == Kind::Number || isWord(value, "ON") || isWord(value, "OFF") ||
               isWord(value, "DEFAULT");
    return false;
}

// [@@][SESSION.|LOCAL.]variable or [SESSION|LOCAL] variable, then = value, at i: the index after
// it, or 0.
std::size_t setSessionVariable(const Tokens& h, std::size_t i) {
    const std::size_t n = h.size();
    std::size_t k = i;
    if (k + 1 < n && isPunct(h[k], '@') && isPunct(h[k + 1], '@')) {
        k += 2;
        if (k + 2 < n && (isWord(h[k], "SESSION") || isWord(h[k], "LOCAL")) && isPunct(h[k + 1], '.')) k += 2;
    } else if (k + 1 < n && (isWord(h[k], "SESSION") || isWord(h[k], "LOCAL")) &&
               h[k + 1].kind == Kind::Word) {
        ++k;
    }
    if (k + 2 >= n || h[k].kind != Kind::Word || !isPunct(h[k + 1], '=')) return 0;
    const std::size_t valueAt = k + 2;
    std::size_t after = userVariable(h, valueAt);
    const bool fromVariable = after != 0;
    if (!fromVariable) after = valueAt + 1;
    if (!isDumpSessionValue(h[k].text.toLower(), h[valueAt], fromVariable)) return 0;
    return after;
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
    const QString excerpt = QString::fromUtf8(statement.excerpt).left(kMessageCharacters);
    throw StatementRefused(
        QStringLiteral("O backup contém uma instrução que um dump do banco não tem (linha %1): ")
            .arg(statement.line) +
        excerpt);
}

void StatementGuard::feed(const char* data, std::size_t size, const GuardSink& sink) {
    sink_ = &sink;
    held_.append(data, qsizetype(size));
    reader_.feed(data, size);
    pass(reader_.settled());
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
    head_.clear();
    object_ = Object::None;
    rows_ = Rows::Head;
    depth_ = 0;
    blocks_ = 0;
    pendingBegin_ = pendingEnd_ = false;
    tablePosition_ = false;
    tableListDepth_ = -1;
    triggerOnSeen_ = false;
    previousWord_.clear();
    previousWord2_.clear();
    previousAt_ = previousAt2_ = false;
    nameParts_ = 0;
    nameAfterDot_ = false;
    nameInTablePosition_ = false;
    nameFirst_.clear();
    engineNext_ = false;
}

void StatementGuard::delimiterCommand(const QByteArray& delimiter, bool valid, const SqlStatement& line) {
    if (!valid || (delimiter != ";" && delimiter != ";;")) refuse(line, line.end);
    reset();
}

void StatementGuard::statementEnd(const SqlStatement& statement) {
    if (counter_) counter_->statementEnded();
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
                ok = !failed_ && depth_ == 0;
                break;
        }
    }
    if (!ok) refuse(statement, statement.end);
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
        if (token.text == "M!999999" && mode_ == Mode::Start && head_.empty()) sandbox_ = true;
        return;
    }
    if (token.kind == Kind::ExecClose) return;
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
    }
}

void StatementGuard::finishName(const SqlToken* next) {
    if (nameParts_ == 0) return;
    const bool call = next != nullptr && isPunct(*next, '(');
    const bool qualifiedTable =
        nameParts_ >= 3 || (nameParts_ == 2 && (nameInTablePosition_ || call || object_ == Object::Table));
    if (qualifiedTable && !isTarget(nameFirst_)) failed_ = true;
    nameParts_ = 0;
    nameAfterDot_ = false;
}

// The body of a table, view, trigger, routine or event.
void StatementGuard::bodyToken(const SqlToken& t) {
    const bool word = t.kind == Kind::Word;
    const QByteArray upper = word ? t.text.toUpper() : QByteArray();
    trackName(t);
    if (failed_) return;
    trackBlocks(word, upper);
    // What changes how the client and the server read the rest of the input is refused even
    // read: an unquoted BEGIN may be a name, and then a ';' ends the body where this guard
    // would not see it end.
    if ((word || t.kind == Kind::Identifier) &&
        oneOf(t.text.toUpper(), {"SQL_MODE", "NAMES", "CHARACTER_SET_CLIENT", "CHARACTER_SET_CONNECTION"}))
        failed_ = true;
    if (word) {
        bodyWord(upper);
    } else if (t.kind == Kind::Identifier) {
        if (engineNext_) failed_ = true;
        engineNext_ = false;
        if (tablePosition_ && nameInTablePosition_ && nameParts_ == 1) tablePosition_ = false;
    } else if (t.kind == Kind::Punct) {
        const char c = t.text.isEmpty() ? '\0' : t.text[0];
        // "ENGINE = x": the engine is still to come, and the '@' seen before still counts.
        if (c == '=' && engineNext_) return;
        bodyPunct(c);
    } else {
        engineNext_ = false;
    }
    previousAt2_ = previousAt_ && isPunct(t, '@');
    previousAt_ = isPunct(t, '@');
}

// Names: a part, a dot, a part... A name ends at any other token, which is judged with it.
void StatementGuard::trackName(const SqlToken& t) {
    if (isName(t) && (nameAfterDot_ || nameParts_ == 0)) {
        if (nameParts_ == 0) {
            nameFirst_ = t.text;
            nameInTablePosition_ = tablePosition_;
        }
        ++nameParts_;
        nameAfterDot_ = false;
    } else if (isPunct(t, '.') && nameParts_ > 0 && !nameAfterDot_) {
        nameAfterDot_ = true;
    } else {
        finishName(&t);
        if (isName(t)) {
            nameFirst_ = t.text;
            nameInTablePosition_ = tablePosition_;
            nameParts_ = 1;
        }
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
    const bool readVariable = previousAt2_;
    if (!readVariable && isForbiddenInBody(upper, previousWord_)) failed_ = true;
    if (engineNext_ && !isSafeEngine(upper)) failed_ = true;
    engineNext_ = false;
    if (object_ == Object::Table && upper == "ENGINE") engineNext_ = true;
    if (upper == "BEGIN") pendingBegin_ = true;
    if (upper == "CASE") ++blocks_;
    if (upper == "END") pendingEnd_ = true;

    if (startsTablePosition(upper) || (object_ == Object::Trigger && upper == "ON" && !triggerOnSeen_)) {
        if (upper == "ON") triggerOnSeen_ = true;
        tablePosition_ = true;
        tableListDepth_ = depth_;
    } else if (endsTableList(upper)) {
        tablePosition_ = false;
        tableListDepth_ = -1;
    } else if (nameParts_ == 1 && !nameAfterDot_) {
        // a name (or an alias) in a table position takes it
        if (tablePosition_ && nameInTablePosition_) tablePosition_ = false;
    }
    previousWord2_ = previousWord_;
    previousWord_ = upper;
}

void StatementGuard::bodyPunct(char c) {
    if (c == '(') {
        ++depth_;
        // "FROM (a JOIN b ...)": the list goes on inside the parentheses.
        if (tablePosition_) tableListDepth_ = depth_;
    } else if (c == ')') {
        --depth_;
        if (depth_ < 0) failed_ = true;
        if (tableListDepth_ > depth_) {
            tableListDepth_ = -1;
            tablePosition_ = false;
        }
    } else if (c == ',' && tableListDepth_ == depth_) {
        tablePosition_ = true;
    } else if (c == ';') {
        // Inside BEGIN ... END a ';' ends a statement of the body; elsewhere the server
        // would run what follows as a statement of its own.
        if (blocks_ <= 0 || depth_ != 0 || object_ == Object::Table || object_ == Object::View)
            failed_ = true;
        tablePosition_ = false;
        tableListDepth_ = -1;
    } else if (c != '.' && c != '@') {
        if (tablePosition_ && nameParts_ == 0) tablePosition_ = false;
    }
    if (c != '@') engineNext_ = engineNext_ && c == '=';
}

bool StatementGuard::checkShort() const {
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

// SET of user variables from session variables, and of the session variables a dump sets.
bool StatementGuard::checkSet() const {
    const std::vector<SqlToken>& h = head_;
    const std::size_t n = h.size();
    std::size_t i = 1;
    while (i < n) {
        std::size_t next = 0;
        if (isWord(h[i], "NAMES")) {
            next = setNames(h, i);
        } else if (const std::size_t v = userVariable(h, i); v != 0) {
            // @name = @@variable
            if (v >= n || !isPunct(h[v], '=')) return false;
            next = sessionRead(h, v + 1);
        } else {
            next = setSessionVariable(h, i);
        }
        if (next == 0) return false;
        if (next == n) return true;
        if (!isPunct(h[next], ',')) return false;
        i = next + 1;
    }
    return false;
}

}  // namespace tervalo
