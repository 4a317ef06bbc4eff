#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include <QByteArray>
#include <QString>

#include "dump/sql_reader.h"

namespace tervalo {

// Counts, table by table, the rows that the INSERT (and REPLACE) statements of an SQL script hold:
// the tuples at the top level of each statement's VALUES list. Reads the script as the mysql
// client does (SqlReader): strings, identifiers, comments and DELIMITER lines; the content of
// executable comments is not counted. Fed in pieces of any size, so a dump is counted while it
// streams past.
class InsertCounter : private SqlConsumer {
public:
    InsertCounter() = default;
    InsertCounter(const InsertCounter&) = delete;
    InsertCounter& operator=(const InsertCounter&) = delete;

    void feed(const char* data, std::size_t size) { reader_.feed(data, size); }
    void feed(const QByteArray& bytes) { feed(bytes.constData(), std::size_t(bytes.size())); }
    // Counts a last statement that has no delimiter after it, as the client runs it at the end.
    void finish() { reader_.finish(); }

    // Rows per table, by the table's bare name (a qualifying database is dropped).
    const std::map<QString, std::uint64_t>& rows() const { return rows_; }

    // For a reader that already reads the script for another purpose (the restore's statement
    // guard): its tokens and statement ends counted instead of feeding the bytes again.
    void take(const SqlToken& token);
    void statementEnded();

private:
    enum class Phase { Start, Other, Head, Columns, Values, AfterValues };

    void token(const SqlToken& token, const SqlStatement&) override { take(token); }
    void statementEnd(const SqlStatement&) override { statementEnded(); }
    void delimiterCommand(const QByteArray&, bool, const SqlStatement&) override {}

    SqlReader reader_{*this};
    Phase phase_ = Phase::Start;
    int depth_ = 0;
    std::uint64_t tuples_ = 0;
    QByteArray table_;
    std::map<QString, std::uint64_t> rows_;
};

}  // namespace tervalo
