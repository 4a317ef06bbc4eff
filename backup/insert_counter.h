#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include <QByteArray>
#include <QString>

namespace tervalo {

// Counts, table by table, the rows that the INSERT (and REPLACE) statements of an SQL script hold:
// the tuples at the top level of each statement's VALUES list. Reads the script as the mysql
// client does: strings in single or double quotes with backslash escapes and doubled quotes,
// identifiers in backticks, "-- ", "#" and "/* */" comments (the content of executable comments
// is not counted), and DELIMITER lines. Fed in pieces of any size, so a dump is counted while it
// streams past.
class InsertCounter {
public:
    void feed(const char* data, std::size_t size);
    void feed(const QByteArray& bytes) { feed(bytes.constData(), std::size_t(bytes.size())); }
    // Counts a last statement that has no delimiter after it, as the client runs it at the end.
    void finish();

    // Rows per table, by the table's bare name (a qualifying database is dropped).
    const std::map<QString, std::uint64_t>& rows() const { return rows_; }

private:
    enum class State { Code, Single, Double, Backtick, AfterQuote, LineComment, BlockComment, DelimiterLine };
    enum class Phase { Start, Other, Head, Columns, Values, AfterValues };

    void code(char c, bool mayDelimit = true);
    void endWord(char next);
    void word(const QByteArray& upper, const QByteArray& written);
    void identifier(const QByteArray& name);
    void endStatement();

    State state_ = State::Code;
    char quote_ = 0;          // the quote that AfterQuote may find doubled
    bool escape_ = false;     // a backslash inside a string
    bool starSeen_ = false;   // '*' inside a block comment
    bool slashSeen_ = false;  // '/' that may open a comment
    int dashes_ = 0;          // '-' in a row, "-- " opens a comment
    QByteArray word_;         // the bare word being read (capped)
    QByteArray ident_;        // the backtick identifier being read
    QByteArray delimiter_ = ";";
    std::size_t delimiterMatched_ = 0;
    QByteArray newDelimiter_;     // DELIMITER line being read
    bool delimiterDone_ = false;  // its word has ended; the rest of the line is ignored

    Phase phase_ = Phase::Start;
    int depth_ = 0;
    std::uint64_t tuples_ = 0;
    QByteArray table_;
    std::map<QString, std::uint64_t> rows_;
};

}  // namespace tervalo
