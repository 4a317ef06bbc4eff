#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <QByteArray>
#include <QString>

#include "dump/archive_manifest.h"
#include "dump/insert_counter.h"
#include "dump/sql_reader.h"

namespace tervalo {

// Counts a dump's rows table by table while the compression reads it, with the same result as
// InsertCounter at a fraction of its cost. An INSERT line as mysqldump writes it (INSERT INTO
// `name` VALUES (...),(...); on a line of its own, when nothing is open before it) is scanned
// for its tuples alone: outside strings only parentheses, quotes and a few bytes that would mean
// something else are looked at, inside them only the quote and the backslash. Everything else,
// and any such line from the first byte the scan does not expect, is read by the full SQL reader,
// which takes the statement over where the scan left it.
//
// Each scanned tuple's text (the bytes between its parentheses, as the dump wrote them) is hashed
// with XXH3-64, and a table's digest is the sum of its rows' hashes modulo 2^64: the same rows in
// any order give the same digest, one changed byte another. A table with a row that the reader
// counted has no digest (the reader undoes escapes, so it cannot hash the text as written).
class DumpRowCounter : private SqlConsumer {
public:
    DumpRowCounter() = default;
    DumpRowCounter(const DumpRowCounter&) = delete;
    DumpRowCounter& operator=(const DumpRowCounter&) = delete;

    void feed(const char* data, std::size_t size);
    // Counts a last statement that has no delimiter after it.
    void finish();

    // Rows per table, by the table's bare name: every table the dump's INSERTs name, and every
    // table it creates (CREATE TABLE), with 0 rows when it holds none.
    std::map<QString, std::uint64_t> rows() const;
    // The content digest of each table whose rows the scan read all of (0 for a table without rows).
    std::map<QString, std::uint64_t> digests() const;
    // rows() with digests(), as the manifest keeps them.
    std::vector<TableRows> tableRows() const;

private:
    enum class Mode {
        Reader,        // the SQL reader reads, up to the end of the line
        LineStart,     // a statement starts this line: is it an INSERT line?
        Tuple,         // inside a tuple, outside strings
        TupleDash,     // after a "-" there
        String,        // inside a string
        StringEscape,  // after a backslash inside a string
        StringQuote,   // after a quote inside a string: it ends it unless another follows
        Between,       // after a tuple: "," or the statement's ";"
        Comma,         // after "),": the next tuple's "("
    };
    // Where a statement stands in "CREATE TABLE [IF NOT EXISTS] [db.]name".
    enum class Create { First, Off, Create, Table, Name };

    void run(const char* p, const char* end);
    const char* readerLine(const char* p, const char* end);
    const char* lineStart(const char* p, const char* end);
    const char* scan(const char* p, const char* end);
    // Where a step of the scan leaves it: the next byte, or a byte the reader must read.
    struct Step {
        const char* at = nullptr;
        bool handOver = false;
    };
    Step tuple(const char* p, const char* end);
    Step string(const char* p, const char* end);
    Step afterMark(const char* p);
    Step betweenTuples(const char* p);
    void statementScanned();
    void handOver();
    bool inTuple() const;
    // The tuple that ends at p: its text, from tupleStart_ or from the pieces held before it, hashed.
    void tupleScanned(const char* p);

    void token(const SqlToken& token, const SqlStatement&) override;
    void statementEnd(const SqlStatement&) override;
    void delimiterCommand(const QByteArray&, bool, const SqlStatement&) override {}

    SqlReader reader_{*this};
    InsertCounter counter_;
    Mode mode_ = Mode::LineStart;  // the input starts a line, and a statement
    QByteArray lineHead_;          // the start of a line, held until it shows whether it is an INSERT line
    QByteArray table_;             // the INSERT line's table
    std::uint64_t tuples_ = 0;
    const char* tupleStart_ = nullptr;  // where the open tuple's text starts in the current piece
    QByteArray tupleHeld_;              // the open tuple's text from earlier pieces
    std::uint64_t lineDigest_ = 0;      // the INSERT line's scanned tuples, hashed and summed
    std::map<QString, std::uint64_t> scanned_;
    std::map<QString, std::uint64_t> digests_;
    std::set<QString> handedOver_;  // tables with tuples the reader counts
    Create create_ = Create::First;
    QByteArray createdName_;
    std::map<QString, std::uint64_t> created_;
};

}  // namespace tervalo
