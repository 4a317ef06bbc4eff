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
        case Rows::Head: {
            head_.push_back(t);
            // INSERT, [IGNORE], INTO, name [. name]: at most six tokens before the list.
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
            if (nameEnd == i + 1 && isName(head_[i])) {
                // an unqualified name
            } else if (nameEnd == i + 3 && isName(head_[i]) && isPunct(head_[i + 1], '.') &&
                       isName(head_[i + 2]) && isTarget(head_[i].text)) {
                // qualified with the target
            } else {
                failed_ = true;
                return;
            }
            rows_ = isPunct(t, '(') ? Rows::Columns : Rows::ExpectTuple;
            return;
        }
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
                return;
            }
            // Literals only: numbers, strings (with a charset introducer or X/B/N), NULL,
            // TRUE/FALSE, DEFAULT and signs; no names, calls, variables or subqueries.
            if (t.kind == Kind::Number || t.kind == Kind::String) return;
            if (t.kind == Kind::Punct &&
                (isPunct(t, ',') || isPunct(t, '-') || isPunct(t, '+') || isPunct(t, '.')))
                return;
            if (t.kind == Kind::Word &&
                (oneOf(upper, {"NULL", "TRUE", "FALSE", "DEFAULT", "\\N", "X", "B", "N"}) ||
                 (upper.startsWith('_') && upper.size() > 1)))
                return;
            failed_ = true;
            return;
        case Rows::AfterTuple:
            if (isPunct(t, ',')) {
                rows_ = Rows::ExpectTuple;
                return;
            }
            failed_ = true;
            return;
    }
}

// CREATE [OR REPLACE] [ALGORITHM = w] [DEFINER = user] [SQL SECURITY w] [AGGREGATE]
// TABLE|VIEW|TRIGGER|PROCEDURE|FUNCTION|EVENT [IF NOT EXISTS] name ...
void StatementGuard::createHeadToken(const SqlToken& t) {
    if (head_.size() > 24) {
        failed_ = true;
        return;
    }
    head_.push_back(t);
    const std::size_t n = head_.size();
    std::size_t i = 1;
    auto word = [&](const char* w) { return i < n && isWord(head_[i], w); };
    auto need = [&](std::size_t count) { return i + count <= n; };
    if (word("OR")) {
        ++i;
        if (!word("REPLACE")) {
            failed_ = i < n;
            return;
        }
        ++i;
    }
    if (word("ALGORITHM")) {
        if (!need(3)) return;
        if (!isPunct(head_[i + 1], '=') || head_[i + 2].kind != Kind::Word) {
            failed_ = true;
            return;
        }
        i += 3;
    }
    if (word("DEFINER")) {
        if (!need(3)) return;
        if (!isPunct(head_[i + 1], '=')) {
            failed_ = true;
            return;
        }
        i += 2;
        if (word("CURRENT_USER")) {
            ++i;
            if (i < n && isPunct(head_[i], '(')) {
                if (!need(2)) return;
                if (!isPunct(head_[i + 1], ')')) {
                    failed_ = true;
                    return;
                }
                i += 2;
            }
        } else {
            if (!need(3)) return;
            const auto part = [](const SqlToken& p) {
                return p.kind == Kind::Identifier || p.kind == Kind::String || p.kind == Kind::Word;
            };
            if (!part(head_[i]) || !isPunct(head_[i + 1], '@') || !part(head_[i + 2])) {
                failed_ = true;
                return;
            }
            i += 3;
        }
    }
    if (word("SQL")) {
        if (!need(3)) return;
        if (!isWord(head_[i + 1], "SECURITY") || head_[i + 2].kind != Kind::Word) {
            failed_ = true;
            return;
        }
        i += 3;
    }
    if (word("AGGREGATE")) ++i;
    if (i >= n) return;
    const QByteArray object = head_[i].kind == Kind::Word ? head_[i].text.toUpper() : QByteArray();
    Object kind = Object::None;
    if (object == "TABLE") kind = Object::Table;
    if (object == "VIEW") kind = Object::View;
    if (object == "TRIGGER") kind = Object::Trigger;
    if (object == "PROCEDURE" || object == "FUNCTION") kind = Object::Routine;
    if (object == "EVENT") kind = Object::Event;
    if (kind == Object::None) {
        failed_ = true;
        return;
    }
    // Views, triggers, routines and events carry no ALGORITHM/SECURITY other than a view's.
    ++i;
    if (kind == Object::Table && word("IF")) {
        if (!need(3)) return;
        if (!isWord(head_[i + 1], "NOT") || !isWord(head_[i + 2], "EXISTS")) {
            failed_ = true;
            return;
        }
        i += 3;
    }
    // The name, then one more token to see whether it is qualified.
    if (!need(2)) return;
    if (!isName(head_[i])) {
        failed_ = true;
        return;
    }
    QByteArray name = head_[i].text;
    if (isPunct(head_[i + 1], '.')) {
        if (!need(4)) return;
        if (!isTarget(head_[i].text) || !isName(head_[i + 2])) {
            failed_ = true;
            return;
        }
        name = head_[i + 2].text;
        i += 2;
    }
    object_ = kind;
    const QString bare = QString::fromUtf8(name);
    if (kind == Object::Table) {
        if (!seen_.contains(bare)) {
            seen_.insert(bare);
            createdInOrder_.push_back(bare);
        }
        created_.insert(bare);
    } else {
        createsProgramObjects_ = true;
        if (kind == Object::View) created_.remove(bare);
    }
    // The rest is a body: checked token by token, starting with the one after the name.
    std::vector<SqlToken> rest(head_.begin() + std::ptrdiff_t(i + 1), head_.end());
    head_.clear();
    mode_ = Mode::Body;
    for (const SqlToken& r : rest) {
        bodyToken(r);
        if (failed_) return;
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

    // Names: a part, a dot, a part...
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
    if (failed_) return;

    // END IF / END WHILE ... close no block; END, END CASE and END label do.
    if (pendingEnd_) {
        pendingEnd_ = false;
        if (!(word && oneOf(upper, {"IF", "WHILE", "LOOP", "REPEAT", "FOR"}))) --blocks_;
    }
    if (pendingBegin_) {
        pendingBegin_ = false;
        if (!(word && oneOf(upper, {"WORK", "TRANSACTION"}))) ++blocks_;
    }

    // What changes how the client and the server read the rest of the input is refused even
    // read: an unquoted BEGIN may be a name, and then a ';' ends the body where this guard
    // would not see it end.
    if ((word || t.kind == Kind::Identifier) &&
        oneOf(t.text.toUpper(), {"SQL_MODE", "NAMES", "CHARACTER_SET_CLIENT", "CHARACTER_SET_CONNECTION"}))
        failed_ = true;
    if (word) {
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
    } else if (t.kind == Kind::Identifier) {
        if (engineNext_) failed_ = true;
        engineNext_ = false;
        if (tablePosition_ && nameInTablePosition_ && nameParts_ == 1) tablePosition_ = false;
    } else if (t.kind == Kind::Punct) {
        const char c = t.text.isEmpty() ? 0 : t.text[0];
        if (c == '=' && engineNext_) return;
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
    } else {
        engineNext_ = false;
    }
    previousAt2_ = previousAt_ && isPunct(t, '@');
    previousAt_ = isPunct(t, '@');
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
    auto at = [&](std::size_t k) { return k < n; };
    // @@[SESSION.|LOCAL.]name: a session variable read.
    auto sessionRead = [&](std::size_t k) -> std::size_t {
        if (!at(k + 2) || !isPunct(h[k], '@') || !isPunct(h[k + 1], '@')) return 0;
        k += 2;
        if (at(k + 2) && (isWord(h[k], "SESSION") || isWord(h[k], "LOCAL")) && isPunct(h[k + 1], '.')) k += 2;
        if (!at(k) || h[k].kind != Kind::Word || isWord(h[k], "GLOBAL")) return 0;
        return k + 1;
    };
    auto userVariable = [&](std::size_t k) -> std::size_t {
        if (!at(k + 1) || !isPunct(h[k], '@') || isPunct(h[k + 1], '@')) return 0;
        const Kind kind = h[k + 1].kind;
        if (kind != Kind::Word && kind != Kind::Identifier && kind != Kind::String && kind != Kind::Number)
            return 0;
        return k + 2;
    };
    while (i < n) {
        std::size_t next = 0;
        if (isWord(h[i], "NAMES")) {
            // NAMES charset [COLLATE collation]
            if (!at(i + 1) || !(h[i + 1].kind == Kind::Word || h[i + 1].kind == Kind::String) ||
                !isSafeCharset(h[i + 1].text))
                return false;
            next = i + 2;
            if (at(next) && isWord(h[next], "COLLATE")) {
                if (!at(next + 1) || !(h[next + 1].kind == Kind::Word || h[next + 1].kind == Kind::String))
                    return false;
                next += 2;
            }
        } else if (const std::size_t v = userVariable(i); v != 0) {
            // @name = @@variable
            if (!at(v) || !isPunct(h[v], '=')) return false;
            next = sessionRead(v + 1);
            if (next == 0) return false;
        } else {
            // [@@][SESSION.|LOCAL.]variable or [SESSION|LOCAL] variable, then = value
            std::size_t k = i;
            if (at(k + 1) && isPunct(h[k], '@') && isPunct(h[k + 1], '@')) {
                k += 2;
                if (at(k + 2) && (isWord(h[k], "SESSION") || isWord(h[k], "LOCAL")) && isPunct(h[k + 1], '.'))
                    k += 2;
            } else if (at(k + 1) && (isWord(h[k], "SESSION") || isWord(h[k], "LOCAL")) &&
                       h[k + 1].kind == Kind::Word) {
                ++k;
            }
            if (!at(k + 2) || h[k].kind != Kind::Word || !isPunct(h[k + 1], '=')) return false;
            const QByteArray variable = h[k].text.toLower();
            std::size_t valueAt = k + 2;
            const SqlToken& value = h[valueAt];
            std::size_t after = userVariable(valueAt);
            const bool fromVariable = after != 0;
            if (!fromVariable) after = valueAt + 1;
            if (variable == "character_set_client" || variable == "character_set_connection") {
                if (!fromVariable &&
                    !((value.kind == Kind::Word || value.kind == Kind::String) && isSafeCharset(value.text)))
                    return false;
            } else if (variable == "character_set_results" || variable == "collation_connection") {
                if (!fromVariable && value.kind != Kind::Word && value.kind != Kind::String) return false;
            } else if (variable == "time_zone") {
                if (!fromVariable && value.kind != Kind::String && !isWord(value, "SYSTEM") &&
                    !isWord(value, "DEFAULT"))
                    return false;
            } else if (variable == "sql_mode") {
                if (!fromVariable && !(value.kind == Kind::String && isSafeSqlMode(value))) return false;
            } else if (oneOf(variable, {"unique_checks", "foreign_key_checks", "sql_notes", "note_verbosity",
                                        "autocommit", "check_constraint_checks", "sql_quote_show_create",
                                        "sql_log_bin"})) {
                if (!fromVariable && value.kind != Kind::Number && !isWord(value, "ON") &&
                    !isWord(value, "OFF") && !isWord(value, "DEFAULT"))
                    return false;
            } else {
                return false;
            }
            next = after;
        }
        if (next == n) return true;
        if (!isPunct(h[next], ',')) return false;
        i = next + 1;
    }
    return false;
}

}  // namespace tervalo
