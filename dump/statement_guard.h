#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "dump/insert_counter.h"
#include "dump/sql_reader.h"
#include "platform/failure.h"

namespace tervalo {

// Receives bytes that may go on to the mysql client.
using GuardSink = std::function<void(const char* data, std::size_t size)>;

// A statement that a dump of one database by mysqldump/mariadb-dump does not write.
class StatementRefused : public Failure {
public:
    using Failure::Failure;
};

// A view, trigger, routine or event created with a DEFINER clause naming an account.
struct DefinerSeen {
    enum class Object { View, Trigger, Routine, Event };
    Object object = Object::View;
    QString name;
    QString definer;  // user@host with the names unquoted, control characters shown as \xNN
};

// Lets through only what a dump of one database writes (an allow-list): comments, SET of user
// variables and of the session variables a dump sets, DROP ... IF EXISTS of its objects, CREATE
// TABLE, LOCK/UNLOCK TABLES, ALTER TABLE ... DISABLE/ENABLE KEYS, INSERT/REPLACE of literal rows,
// views, triggers, routines and events in the forms a dump writes, and DELIMITER ;; / ;.
// The settings that decide how the server splits text (sql_mode, the client's character set and
// collation, NAMES) take only a literal this guard reads alike, or the value a user variable saved
// from the same setting earlier in the input (outside executable comments a server may skip, and
// named by no body since). No global variable and no sql_log_bin is set, no engine is named but
// the plain ones. A name qualified with another database is refused wherever it stands: inside
// the bodies of views, triggers, routines and events, a two-part name is a table of the database
// its first part names unless that part is a table or alias of the same statement, a variable the
// body declared, or NEW/OLD in a trigger; and whatever reaches the server's files or settings is
// refused there. A statement longer than the server takes (max_allowed_packet, when given) is
// refused while it is read. What passes is the input unchanged, but for the DEFINER accounts when
// they are rewritten and the events' status when they are passed on disabled. Refusals show the
// input's control characters as \xNN.
// The input is read as the mysql client reads it with --binary-mode (SqlReader).
class StatementGuard : private SqlConsumer {
public:
    // targetDatabase: the database the statements will run in; caseInsensitiveNames: the server
    // compares database names without regard to case (lower_case_table_names other than 0).
    // counter, when given, counts the rows of the statements this guard reads (one reading for
    // both).
    StatementGuard(QString targetDatabase, bool caseInsensitiveNames, InsertCounter* counter = nullptr);
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;

    // Passes data on to sink (definers rewritten, if asked); throws StatementRefused before the
    // delimiter that would end a refused statement has been passed on. The caller must then KILL
    // the client (never close its input: the client runs a last statement without delimiter at
    // end of input).
    void feed(const char* data, std::size_t size, const GuardSink& sink);
    // End of input: checks a last statement without a delimiter, passes on what is held.
    void finish(const GuardSink& sink);

    // The server's max_allowed_packet: a longer statement is refused as soon as it grows past it
    // (0, the default: no limit).
    void setStatementLimit(std::uint64_t bytes) { limit_ = bytes; }
    // Passes on every DEFINER = user@host of a view, trigger, routine or event as DEFINER =
    // CURRENT_USER, so that an account with rights on the one database can create them (off by
    // default).
    void setRewriteDefiners(bool rewrite) { rewriteDefiners_ = rewrite; }
    // The DEFINER clauses read so far, in order, rewritten or not.
    const std::vector<DefinerSeen>& definers() const { return definers_; }
    // Passes every CREATE EVENT on as created disabled, so that a copy of the database does not
    // run its jobs a second time (off by default): before DO, ENABLE becomes DISABLE, DISABLE ON
    // SLAVE|REPLICA becomes DISABLE, and a head without either gets DISABLE before its COMMENT or
    // DO. Such a head with a word in an executable comment that some servers skip, or without DO,
    // is refused.
    void setDisableEvents(bool disable) { disableEvents_ = disable; }
    // The events passed on so far that would have been created enabled (ENABLE or no clause).
    int eventsDisabled() const { return eventsDisabled_; }

    // What the whole input held (valid after finish): base tables created, and whether it
    // creates views, triggers, procedures, functions or events (a restore that swaps tables
    // cannot carry those).
    const QStringList& tablesCreated() const { return tablesCreated_; }
    bool createsProgramObjects() const { return createsProgramObjects_; }

private:
    enum class Mode { Start, Short, Insert, CreateHead, Body };
    enum class Object { None, Table, View, Trigger, Routine, Event };

    void token(const SqlToken& token, const SqlStatement& statement) override;
    void statementEnd(const SqlStatement& statement) override;
    void delimiterCommand(const QByteArray& delimiter, bool valid, const SqlStatement& line) override;
    void lineEnd(std::uint64_t at, const SqlStatement& statement) override;

    [[noreturn]] void refuse(const SqlStatement& statement, std::uint64_t stopAt);
    [[noreturn]] void refuseLength(const SqlStatement& statement, std::uint64_t upTo);
    void checkLength();
    void pass(std::uint64_t upTo);
    void reset();

    void statementToken(const SqlToken& t);
    void insertToken(const SqlToken& t);
    void insertHeadToken(const SqlToken& t, const QByteArray& upper);
    void createHeadToken(const SqlToken& t);
    static Object createdObject(const SqlToken& t);
    void noteCreated(Object kind, const QString& name);
    void trackDefiner(const SqlToken& t);
    void replaceDefiner(std::uint64_t upTo);
    void replaceHeld(std::uint64_t from, std::uint64_t to, const char* text);
    void eventHeadToken(const SqlToken& t);
    void bodyToken(const SqlToken& t);
    void bodyVariables(const SqlToken& t);
    bool continueName(const SqlToken& t);
    void startName(const SqlToken& t, const QByteArray& upper);
    void bodyStep(const SqlToken& t);
    void trackBlocks(bool word, const QByteArray& upper);
    void bodyWord(const QByteArray& upper);
    void steerTables(const QByteArray& upper);
    void bodyPunct(char c);
    void openList();
    void finishName(const SqlToken* next);
    QByteArray nameKey(const QByteArray& name) const;
    void declare(const QByteArray& name, QSet<QByteArray>& names);
    void judgeQualifiers();
    bool checkShort();
    bool checkSet();
    std::size_t setSessionVariable(std::size_t i) const;
    bool holdsSaved(const SqlToken& t, const QByteArray& variable) const;
    bool isTarget(const QByteArray& name) const;

    QString target_;
    bool caseInsensitive_;
    InsertCounter* counter_;
    SqlReader reader_{*this};

    std::uint64_t limit_ = 0;
    bool rewriteDefiners_ = false;
    const GuardSink* sink_ = nullptr;
    QByteArray held_;           // bytes read but not passed on
    std::uint64_t heldAt_ = 0;  // offset of held_'s first byte
    static constexpr std::uint64_t kNoHold = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t holdFrom_ = kNoHold;  // bytes from here on wait for a DEFINER clause to end

    // DEFINER = user@host of the CREATE being read.
    enum class DefinerStep { None, Word, Equals, User, At, Host };
    DefinerStep definerStep_ = DefinerStep::None;
    std::uint64_t definerAt_ = 0;  // the user's first byte
    QByteArray definerUser_;
    QByteArray definerHost_;
    QString definerText_;  // the whole clause read: user@host as shown

    // The head of a CREATE EVENT up to its DO, held back from the word EVENT on while events are
    // passed on disabled, so that a word of it is changed only once it is read whole.
    enum class EventStep { None, Head, AfterDisable, AfterOn, Body };
    bool disableEvents_ = false;
    int eventsDisabled_ = 0;
    EventStep eventStep_ = EventStep::None;
    std::uint64_t eventHoldFrom_ = kNoHold;
    std::uint64_t eventOnAt_ = 0;    // the ON of DISABLE ON SLAVE
    bool eventStatus_ = false;       // the head has ENABLE or DISABLE
    bool eventTurnedOff_ = false;    // the event would have been created enabled
    bool skippableComment_ = false;  // inside an executable comment that some servers skip

    // The statement being checked.
    Mode mode_ = Mode::Start;
    bool failed_ = false;
    bool commandSeen_ = false;      // a client command on the line being read
    bool sandbox_ = false;          // inside the dump's "/*M!999999\- enable the sandbox mode */"
    bool statementUnsure_ = false;  // holds an executable comment that some servers skip
    std::vector<SqlToken> head_;
    Object object_ = Object::None;

    // INSERT/REPLACE rows.
    enum class Rows { Head, Columns, ExpectValues, ExpectTuple, InTuple, AfterTuple };
    Rows rows_ = Rows::Head;

    // Bodies: blocks, where tables stand, and the name being read.
    int depth_ = 0;
    int blocks_ = 0;
    bool pendingBegin_ = false;
    bool pendingEnd_ = false;
    bool tablePosition_ = false;    // the next name is a table
    std::vector<int> lists_;        // depths of the open lists of tables (FROM a, b JOIN c ...)
    bool tableUnlessCall_ = false;  // after INSERT/REPLACE/USING: a table unless '(' follows
    bool indexOn_ = false;          // after INDEX: its ON names a table
    bool sequenceNext_ = false;     // after NEXTVAL/LASTVAL/SETVAL: a sequence within the '('
    bool aliasNext_ = false;        // the next name may be a table's alias
    bool declareNext_ = false;      // after DECLARE/FOR: the next name is a variable of the body
    bool ddl_ = false;              // CREATE/ALTER TABLE inside a body: its ENGINE is checked
    bool triggerOnSeen_ = false;
    QByteArray previousWord_;
    bool previousAt_ = false;   // the token before was '@'
    bool previousAt2_ = false;  // the two tokens before were '@' '@'
    int nameParts_ = 0;
    bool nameAfterDot_ = false;
    bool nameInTablePosition_ = false;
    bool nameKeyword_ = false;  // a word that steers table positions
    bool nameIsAlias_ = false;
    bool nameDeclares_ = false;
    QByteArray nameFirst_;
    QByteArray nameLast_;
    bool engineNext_ = false;
    QSet<QByteArray> declared_;           // tables and aliases of the body's statement
    QSet<QByteArray> bodyDeclared_;       // variables and cursors' rows the body declares
    std::vector<QByteArray> qualifiers_;  // first parts of two-part names, judged at the end

    // User variables: the session variable each holds (saved by a dump's SET @x = @@variable), and
    // those a body names (a trigger may change them while the rows load).
    QHash<QByteArray, QByteArray> saved_;
    QSet<QByteArray> touched_;
    bool touchedAll_ = false;

    std::vector<DefinerSeen> definers_;
    std::vector<QString> createdInOrder_;  // every CREATE TABLE, first time each
    QSet<QString> created_;                // those not replaced by a view since
    QSet<QString> seen_;
    QStringList tablesCreated_;  // filled by finish
    bool createsProgramObjects_ = false;
};

}  // namespace tervalo
