#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include "backup/insert_counter.h"
#include "backup/sql_reader.h"
#include "platform/failure.h"

namespace tervalo {

// Receives bytes that may go on to the mysql client.
using GuardSink = std::function<void(const char* data, std::size_t size)>;

// A statement that a dump of one database by mysqldump/mariadb-dump does not write.
class StatementRefused : public Failure {
public:
    using Failure::Failure;
};

// Lets through only what a dump of one database writes (an allow-list): comments, SET of user
// variables and of the session variables a dump sets, DROP ... IF EXISTS of its objects, CREATE
// TABLE, LOCK/UNLOCK TABLES, ALTER TABLE ... DISABLE/ENABLE KEYS, INSERT/REPLACE of literal rows,
// views, triggers, routines and events in the forms a dump writes, and DELIMITER ;; / ;. A name
// qualified with another database is refused wherever it stands, and so is, inside the bodies of
// views, triggers, routines and events, whatever reaches another database or the server.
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

    // Passes data on to sink; throws StatementRefused before the delimiter that would end a
    // refused statement has been passed on. The caller must then KILL the client (never close
    // its input: the client runs a last statement without delimiter at end of input).
    void feed(const char* data, std::size_t size, const GuardSink& sink);
    // End of input: checks a last statement without a delimiter, passes on what is held.
    void finish(const GuardSink& sink);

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
    void pass(std::uint64_t upTo);
    void reset();

    void statementToken(const SqlToken& t);
    void insertToken(const SqlToken& t);
    void insertHeadToken(const SqlToken& t, const QByteArray& upper);
    void createHeadToken(const SqlToken& t);
    static Object createdObject(const SqlToken& t);
    void noteCreated(Object kind, const QString& name);
    void bodyToken(const SqlToken& t);
    void trackName(const SqlToken& t);
    void trackBlocks(bool word, const QByteArray& upper);
    void bodyWord(const QByteArray& upper);
    void bodyPunct(char c);
    void finishName(const SqlToken* next);
    bool checkShort() const;
    bool checkSet() const;
    bool isTarget(const QByteArray& name) const;

    QString target_;
    bool caseInsensitive_;
    InsertCounter* counter_;
    SqlReader reader_{*this};

    const GuardSink* sink_ = nullptr;
    QByteArray held_;           // bytes read but not passed on
    std::uint64_t heldAt_ = 0;  // offset of held_'s first byte

    // The statement being checked.
    Mode mode_ = Mode::Start;
    bool failed_ = false;
    bool commandSeen_ = false;  // a client command on the line being read
    bool sandbox_ = false;      // inside the dump's "/*M!999999\- enable the sandbox mode */"
    std::vector<SqlToken> head_;
    Object object_ = Object::None;

    // INSERT/REPLACE rows.
    enum class Rows { Head, Columns, ExpectValues, ExpectTuple, InTuple, AfterTuple };
    Rows rows_ = Rows::Head;

    // Bodies: names, table positions, blocks.
    int depth_ = 0;
    int blocks_ = 0;
    bool pendingBegin_ = false;
    bool pendingEnd_ = false;
    bool tablePosition_ = false;
    int tableListDepth_ = -1;
    bool triggerOnSeen_ = false;
    QByteArray previousWord_;
    QByteArray previousWord2_;
    bool previousAt_ = false;   // the token before was '@'
    bool previousAt2_ = false;  // the two tokens before were '@' '@'
    int nameParts_ = 0;
    bool nameAfterDot_ = false;
    bool nameInTablePosition_ = false;
    QByteArray nameFirst_;
    bool engineNext_ = false;

    std::vector<QString> createdInOrder_;  // every CREATE TABLE, first time each
    QSet<QString> created_;                // those not replaced by a view since
    QSet<QString> seen_;
    QStringList tablesCreated_;  // filled by finish
    bool createsProgramObjects_ = false;
};

}  // namespace tervalo
