#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <QByteArray>

namespace tervalo {

// One token of a statement as the server will read it.
struct SqlToken {
    enum class Kind {
        Word,        // a bare word (keyword or name), or "\N"
        Number,      // a word that starts with a digit
        String,      // '...' or "..." (text holds the first bytes, escapes undone)
        Identifier,  // `...` (text holds the first bytes, doubled backticks undone)
        Punct,       // one character: . ( ) , = @ ; and any other
        ExecOpen,    // "/*!" or "/*M!" (text: "!" or "M!" and the version digits)
        ExecClose,   // "*/" that ends an executable comment
        Command,     // a client command written "\x" outside strings (text: x)
    };
    Kind kind = Kind::Word;
    QByteArray text;         // capped at SqlReader::kTextLimit bytes
    bool truncated = false;  // text was longer than the cap
    bool inExecutableComment = false;
    bool holdsCommentEnd = false;  // a String or Identifier whose text holds "*/"
    std::uint64_t offset = 0;      // where the token starts in the input
};

// The statement being read: where it starts and how it begins.
struct SqlStatement {
    std::uint64_t line = 0;   // 1-based line of its first byte
    std::uint64_t start = 0;  // its first byte's offset (valid when line is not 0)
    QByteArray excerpt;       // its first bytes, blanks folded (at most kExcerptBytes)
    std::uint64_t end = 0;    // the terminator's offset: the delimiter's first byte, the newline of
                              // a DELIMITER line or the end of input
};

// Receives what SqlReader reads, in order. Any of these may throw to stop the reading.
class SqlConsumer {
public:
    virtual ~SqlConsumer() = default;
    virtual void token(const SqlToken& token, const SqlStatement& statement) = 0;
    // The delimiter ended a statement that holds something (or the input ended after one).
    virtual void statementEnd(const SqlStatement& statement) = 0;
    // A DELIMITER line at a statement's start. valid: the plain form "DELIMITER x" with x of 1 to
    // kMaxDelimiter bytes without quotes, backslashes or control characters; the reader then
    // takes x as the delimiter (otherwise it keeps the client's own reading as best it can).
    virtual void delimiterCommand(const QByteArray& delimiter, bool valid, const SqlStatement& line) = 0;
    // The client has a whole line (at: its newline): it runs the line's own commands now.
    virtual void lineEnd(std::uint64_t at, const SqlStatement& statement) {
        (void)at;
        (void)statement;
    }
};

// Splits an SQL script into statements exactly as the mysql client run with --binary-mode does
// (client/mysql.cc, add_line and read_and_execute), and tokenizes what the client sends on:
// strings in quotes with backslash escapes and doubled quotes, backtick identifiers, "-- " and
// "#" comments (dropped up to the end of the line, also inside executable comments), "/* */"
// comments (dropped), executable comments /*!...*/ and /*M!...*/ (their content is code and the
// delimiter ends a statement inside them), client commands "\x", DELIMITER lines at a
// statement's start and the current delimiter. Fed in pieces of any size; linear in the input:
// it looks ahead at most kLookahead bytes and keeps at most a few capped texts.
class SqlReader {
public:
    static constexpr std::size_t kLookahead = 16;
    static constexpr int kTextLimit = 256;
    static constexpr int kExcerptBytes = 320;
    // The client keeps a delimiter in a 16-byte buffer with its terminating zero.
    static constexpr int kMaxDelimiter = 15;

    explicit SqlReader(SqlConsumer& consumer) : consumer_(consumer) {}

    void feed(const char* data, std::size_t size);
    // End of input: reads the held bytes and ends a last statement that has no delimiter.
    void finish();

    // The bytes fed so far end with a newline: reads them all now. The client reads a line at a
    // time, so nothing past a newline decides how the bytes before it read.
    void settleLine();
    // All bytes fed are read, the next one starts a line and a statement, and nothing is open: no
    // string, comment or executable comment, no client command's line, and ";" as the delimiter.
    // A reader of the whole script may then read a statement on its own and leave it out.
    bool atStatementStart() const;

    // Bytes fed so far that the reader has read; the rest (at most kLookahead) waits for more.
    std::uint64_t settled() const { return base_ + pos_; }
    const QByteArray& delimiter() const { return delimiter_; }
    // The statement being read (line 0: none has begun since the last one ended).
    const SqlStatement& statement() const { return statement_; }

private:
    // Reads what the next byte (or run of string bytes) starts; false when it must wait for more.
    bool step(bool atEnd);
    bool skipRestOfLine();
    void delimiterLineByte(char c, std::uint64_t at);
    bool readLineStart(char c);
    bool readStringRun(bool atEnd);
    bool continueDoubledQuote(char c);
    void addLine(char c, std::uint64_t at);
    bool lineCommentAt(char c) const;
    void backslash(std::uint64_t at);
    void backslashZero(std::uint64_t at);
    void delimiterEnd(std::uint64_t at);
    void addFoundChar(char c, std::uint64_t at);
    void stringByte(char c);
    void openString(char quote, std::uint64_t at);
    void appendString(char c);
    int peek(std::size_t k) const;
    bool delimiterAt() const;
    bool delimiterWordAt() const;

    void newline(std::uint64_t at);
    void beginStatement(std::uint64_t at);
    void excerpt(char c);
    bool continueMark(char c);
    void codeChar(char c, std::uint64_t at);
    void flushWord();
    void flushString();
    void emitToken(SqlToken::Kind kind, QByteArray text, std::uint64_t at, bool truncated = false);
    void endStatement(std::uint64_t at);
    void endDelimiterLine(std::uint64_t at);

    SqlConsumer& consumer_;
    std::string work_;        // the carried bytes and the piece being read
    std::size_t pos_ = 0;     // next byte of work_ to read
    std::uint64_t base_ = 0;  // offset of work_[0] in the input
    bool atEnd_ = false;

    // The client's reading state.
    QByteArray delimiter_ = ";";
    char inString_ = 0;       // the open quote
    bool mlComment_ = false;  // inside /* */
    bool ssComment_ = false;  // the client's per-line flag for an executable comment
    bool lineStart_ = true;   // no byte of this line read yet (blanks aside)
    bool skipLine_ = false;   // the rest of the line is dropped
    bool delimiterLine_ = false;
    bool statementEmpty_ = true;
    std::uint64_t line_ = 1;
    bool bomChecked_ = false;

    // The token being read.
    enum class Lex { Normal, Slash, SlashStar, SlashStarM, Version, Star };
    Lex lex_ = Lex::Normal;
    bool inExec_ = false;
    QByteArray word_;
    bool wordTruncated_ = false;
    std::uint64_t wordAt_ = 0;
    QByteArray version_;
    std::uint64_t markAt_ = 0;
    QByteArray string_;
    bool stringTruncated_ = false;
    bool stringCommentEnd_ = false;
    char stringLast_ = 0;
    char pendingQuote_ = 0;  // a closed string that a doubled quote may still continue
    std::uint64_t stringAt_ = 0;

    SqlStatement statement_;
    bool excerptSpace_ = false;
    QByteArray delimiterText_;  // the DELIMITER line, capped
    bool delimiterLineLong_ = false;
};

}  // namespace tervalo
