/*
 * Counts INSERT and REPLACE value tuples per table with a byte-at-a-time state machine that
 * follows the mysql client's lexing. feed dispatches on state_ (code, inside a quote, in a
 * comment, on a DELIMITER line), and code() handles comment openers, delimiter matching, words and
 * parentheses. endWord, word and identifier move a per-statement phase_ from Start through Head,
 * Columns, Values and AfterValues, or to Other. endStatement adds tuples_ to table_ and resets the
 * per-statement members. Because all progress lives in members, a token split across two feed
 * calls carries on in the next, and finish must follow the last feed to flush a pending word and
 * an undelimited statement.
 */
#include "backup/insert_counter.h"

namespace tervalo {

namespace {

// Longer words are never keywords; a hexadecimal blob need not be kept whole.
constexpr qsizetype kWordLimit = 80;

// Bytes of 0x80 and above count as word characters, so a UTF-8 table name stays one word.
bool isWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '$' || u >= 0x80;
}

// The client ends "-- " comments and DELIMITER words at any blank or control character.
bool isBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Tab, newline, space and every other control byte count as blank.
    return u <= ' ';
}

}  // namespace

void InsertCounter::feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (state_) {
            case State::Code:
                code(c);
                break;
            case State::Single:
            case State::Double:
                // The byte after a backslash is consumed unread, so an escaped quote does not
                // close the string.
                if (escape_) {
                    escape_ = false;
                } else if (c == '\\') {
                    escape_ = true;
                } else if (c == quote_) {
                    // A closing quote may be the first half of a doubled quote, so the decision
                    // waits for the next byte in AfterQuote.
                    state_ = State::AfterQuote;
                }
                break;
            case State::Backtick:
                if (c == '`') {
                    state_ = State::AfterQuote;
                } else {
                    ident_.append(c);
                }
                break;
            case State::AfterQuote:
                // A doubled quote stands for itself and the string goes on.
                if (c == quote_) {
                    // For example, in 'it''s' the quote after "it" enters AfterQuote and the next
                    // quote returns to Single, keeping the string open.
                    state_ = quote_ == '`' ? State::Backtick : quote_ == '"' ? State::Double : State::Single;
                    // In a backtick name a doubled backtick stands for one backtick, so one is
                    // kept in the name.
                    if (quote_ == '`') ident_.append(c);
                    break;
                }
                state_ = State::Code;
                // The finished backtick name is handed over before c is lexed as code. In `db`.`t`
                // both names reach identifier and the later one, t, stays as the table.
                if (quote_ == '`') identifier(ident_);
                code(c);
                break;
            case State::LineComment:
                if (c == '\n') state_ = State::Code;
                break;
            case State::BlockComment:
                if (starSeen_ && c == '/') state_ = State::Code;
                starSeen_ = c == '*';
                break;
            case State::DelimiterLine:
                // The new delimiter takes effect at the end of the line, and an empty word keeps
                // the old one. The DELIMITER line also ends the current statement.
                if (c == '\n') {
                    if (!newDelimiter_.isEmpty()) delimiter_ = newDelimiter_;
                    state_ = State::Code;
                    endStatement();
                } else if (isBlank(c)) {
                    // Blanks before the word are skipped because newDelimiter_ is still empty; the
                    // first blank after it ends the word.
                    if (!newDelimiter_.isEmpty()) delimiterDone_ = true;
                } else if (!delimiterDone_) {
                    newDelimiter_.append(c);
                }
                break;
        }
    }
}

void InsertCounter::code(char c, bool mayDelimit) {
    // A pending "/" or "--" decides on this character whether a comment opens.
    if (slashSeen_) {
        slashSeen_ = false;
        if (c == '*') {
            state_ = State::BlockComment;
            starSeen_ = false;
            return;
        }
    }
    // Like the client, "--" opens a comment only when a blank follows. "---" followed by a space
    // also opens one, since dashes_ counts every dash in the run.
    if (dashes_ >= 2 && isBlank(c)) {
        dashes_ = 0;
        state_ = State::LineComment;
        return;
    }
    if (c != '-') dashes_ = 0;

    // Delimiter bytes are matched before quotes and comments are considered, and partial matches
    // are held back. With delimiter "$$", the first '$' sets delimiterMatched_ to 1 and the second
    // ends the statement.
    if (mayDelimit && c == delimiter_[qsizetype(delimiterMatched_)]) {
        if (++delimiterMatched_ == std::size_t(delimiter_.size())) {
            delimiterMatched_ = 0;
            // A word right before the delimiter, as in "COMMIT;", is finished before the statement
            // ends.
            endWord(c);
            endStatement();
        }
        return;
    }
    if (delimiterMatched_ > 0) {
        // Not the delimiter after all: what was held back is ordinary text.
        const QByteArray held = delimiter_.left(qsizetype(delimiterMatched_));
        delimiterMatched_ = 0;
        code(held[0], false);
        for (qsizetype i = 1; i < held.size(); ++i) code(held[i]);
        code(c);
        return;
    }

    // The word stops growing past kWordLimit; a word cut there matches no keyword, and a table
    // name that long is kept only in part.
    if (isWordChar(c)) {
        if (word_.size() <= kWordLimit) word_.append(c);
        return;
    }
    endWord(c);
    // endWord may have switched to DelimiterLine, and then this blank belongs to that line rather
    // than to code.
    if (state_ != State::Code) return;

    switch (c) {
        case '\'':
        case '"':
            state_ = c == '"' ? State::Double : State::Single;
            quote_ = c;
            escape_ = false;
            break;
        case '`':
            state_ = State::Backtick;
            quote_ = c;
            ident_.clear();
            break;
        case '#':
            state_ = State::LineComment;
            break;
        case '/':
            slashSeen_ = true;
            break;
        case '-':
            ++dashes_;
            break;
        // A '(' that starts a statement makes it Other. In Head it opens the column list, and in
        // Values each '(' at depth 0 starts a tuple. For example, VALUES (1,(2)),(3) counts 2.
        case '(':
            if (phase_ == Phase::Start) phase_ = Phase::Other;
            if (phase_ == Phase::Head) {
                phase_ = Phase::Columns;
                depth_ = 0;
            }
            if (phase_ == Phase::Values && depth_ == 0) ++tuples_;
            ++depth_;
            break;
        case ')':
            if (depth_ > 0) --depth_;
            // Closing the column list returns to Head, so VALUES can still follow.
            if (phase_ == Phase::Columns && depth_ == 0) phase_ = Phase::Head;
            break;
        default:
            break;
    }
}

void InsertCounter::endWord(char next) {
    if (word_.isEmpty()) return;
    const QByteArray done = word_.toUpper();
    const QByteArray written = word_;
    word_.clear();
    // The client's own command, recognised only at the start of a statement.
    if (phase_ == Phase::Start && done == "DELIMITER" && isBlank(next) && next != '\n') {
        state_ = State::DelimiterLine;
        newDelimiter_.clear();
        delimiterDone_ = false;
        return;
    }
    word(done, written);
}

void InsertCounter::word(const QByteArray& upper, const QByteArray& written) {
    switch (phase_) {
        case Phase::Start:
            // The first word decides the statement's kind, and table_ is cleared for the new
            // statement.
            phase_ = upper == "INSERT" || upper == "REPLACE" ? Phase::Head : Phase::Other;
            table_.clear();
            break;
        case Phase::Head:
            if (upper == "INTO" || upper == "IGNORE" || upper == "LOW_PRIORITY" || upper == "DELAYED" ||
                upper == "HIGH_PRIORITY")
                break;
            if (upper == "VALUES" || upper == "VALUE") {
                phase_ = Phase::Values;
                depth_ = 0;
            } else if (upper == "SET" || upper == "SELECT" || upper == "WITH" || upper == "PARTITION") {
                phase_ = Phase::Other;
            } else {
                // Any other word in the head is taken as the table, and the last one wins, so for
                // INSERT INTO db.t the '.' splits the name and t remains.
                table_ = written;
            }
            break;
        case Phase::Values:
            // ON DUPLICATE KEY UPDATE and a row alias end the list of rows.
            if (depth_ == 0 && (upper == "ON" || upper == "AS")) phase_ = Phase::AfterValues;
            break;
        default:
            break;
    }
}

void InsertCounter::identifier(const QByteArray& name) {
    // A statement that opens with a backtick name is not an INSERT.
    if (phase_ == Phase::Start) phase_ = Phase::Other;
    if (phase_ == Phase::Head) table_ = name;
}

void InsertCounter::endStatement() {
    // The counts of repeated statements for a table add up. A counted statement with no tuples
    // still creates the table's entry, with 0.
    if ((phase_ == Phase::Values || phase_ == Phase::AfterValues) && !table_.isEmpty())
        rows_[QString::fromUtf8(table_)] += tuples_;
    phase_ = Phase::Start;
    depth_ = 0;
    tuples_ = 0;
    table_.clear();
    word_.clear();
    dashes_ = 0;
    slashSeen_ = false;
}

void InsertCounter::finish() {
    // A quote closed at the very end of the input is still waiting in AfterQuote and is resolved
    // here.
    if (state_ == State::AfterQuote) {
        state_ = State::Code;
        if (quote_ == '`') identifier(ident_);
    }
    // The pending word is ended with a space. If it is DELIMITER at a statement's start, this
    // enters DelimiterLine, which the next line leaves again.
    if (state_ == State::Code) endWord(' ');
    if (state_ == State::DelimiterLine) state_ = State::Code;
    // A partly matched delimiter at the end is dropped, not replayed as text.
    delimiterMatched_ = 0;
    endStatement();
}

}  // namespace tervalo
