#include "dump/sql_reader.h"

namespace tervalo {

namespace {

// The client's my_isspace for its utf8mb4 and latin1 tables: tab to carriage return, and blank.
bool isSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isWordChar(unsigned char u) {
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '$' || u >= 0x80;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr char kDelimiterWord[] = "delimiter";
constexpr int kDelimiterWordLength = 9;
// A DELIMITER line longer than this is refused whole; the client cuts its copy at 255 bytes.
constexpr int kDelimiterLineLimit = 64;

}  // namespace

void SqlReader::feed(const char* data, std::size_t size) {
    if (pos_ > 0) {
        work_.erase(0, pos_);
        base_ += pos_;
        pos_ = 0;
    }
    work_.append(data, size);
    while (step(false)) {
    }
}

void SqlReader::finish() {
    atEnd_ = true;
    while (step(true)) {
    }
    const std::uint64_t end = settled();
    // The client reads a last line without a newline as a whole line too.
    if (!delimiterLine_) consumer_.lineEnd(end, statement_);
    if (delimiterLine_) {
        endDelimiterLine(end);
        return;
    }
    if (pendingQuote_ != 0 || inString_ != 0) flushString();
    inString_ = 0;
    flushWord();
    if (!statementEmpty_ || statement_.line != 0) endStatement(end);
}

void SqlReader::settleLine() {
    if (work_.empty() || work_.back() != '\n') return;
    while (step(true)) {
    }
}

bool SqlReader::atStatementStart() const {
    return pos_ == work_.size() && lineStart_ && statementEmpty_ && statement_.line == 0 && inString_ == 0 &&
           pendingQuote_ == 0 && !mlComment_ && !ssComment_ && !skipLine_ && !delimiterLine_ && !inExec_ &&
           lex_ == Lex::Normal && word_.isEmpty() && delimiter_ == ";";
}

int SqlReader::peek(std::size_t k) const {
    // The client reads a line at a time: past its end every byte reads as the terminating zero.
    for (std::size_t i = 1; i <= k; ++i) {
        const std::size_t p = pos_ + i;
        if (p >= work_.size() || work_[p] == '\n') return 0;
    }
    return static_cast<unsigned char>(work_[pos_ + k]);
}

bool SqlReader::delimiterAt() const {
    if (work_.size() - pos_ < std::size_t(delimiter_.size())) return false;
    return work_.compare(pos_, std::size_t(delimiter_.size()), delimiter_.constData(),
                         std::size_t(delimiter_.size())) == 0;
}

bool SqlReader::delimiterWordAt() const {
    if (work_.size() - pos_ < std::size_t(kDelimiterWordLength)) return false;
    for (int i = 0; i < kDelimiterWordLength; ++i) {
        char c = work_[pos_ + std::size_t(i)];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kDelimiterWord[i]) return false;
    }
    return true;
}

void SqlReader::newline(std::uint64_t at) {
    consumer_.lineEnd(at, statement_);
    ++line_;
    ssComment_ = false;
    lineStart_ = true;
}

void SqlReader::beginStatement(std::uint64_t at) {
    if (statement_.line != 0) return;
    statement_.line = line_;
    statement_.start = at;
    excerptSpace_ = false;
}

void SqlReader::excerpt(char c) {
    if (isSpace(static_cast<unsigned char>(c))) {
        excerptSpace_ = true;
        return;
    }
    if (statement_.excerpt.size() >= kExcerptBytes) return;
    if (excerptSpace_ && !statement_.excerpt.isEmpty()) statement_.excerpt.append(' ');
    excerptSpace_ = false;
    statement_.excerpt.append(c);
}

void SqlReader::emitToken(SqlToken::Kind kind, QByteArray text, std::uint64_t at, bool truncated) {
    SqlToken token;
    token.kind = kind;
    token.text = std::move(text);
    token.truncated = truncated;
    token.inExecutableComment = inExec_;
    token.offset = at;
    consumer_.token(token, statement_);
}

void SqlReader::flushWord() {
    // A pending '/' or "/*!" decides on the next code byte; anything else settles it first.
    switch (lex_) {
        case Lex::Slash:
            emitToken(SqlToken::Kind::Punct, "/", markAt_);
            break;
        case Lex::SlashStar:
        case Lex::SlashStarM:
            emitToken(SqlToken::Kind::Punct, "/", markAt_);
            emitToken(SqlToken::Kind::Punct, "*", markAt_ + 1);
            if (lex_ == Lex::SlashStarM) emitToken(SqlToken::Kind::Word, "M", markAt_ + 2);
            break;
        case Lex::Version:
            inExec_ = true;
            emitToken(SqlToken::Kind::ExecOpen, version_, markAt_);
            break;
        case Lex::Star:
            emitToken(SqlToken::Kind::Punct, "*", markAt_);
            break;
        case Lex::Normal:
            break;
    }
    lex_ = Lex::Normal;
    if (word_.isEmpty()) return;
    const SqlToken::Kind kind = isDigit(word_[0]) ? SqlToken::Kind::Number : SqlToken::Kind::Word;
    QByteArray word = std::move(word_);
    word_.clear();
    emitToken(kind, std::move(word), wordAt_, wordTruncated_);
    wordTruncated_ = false;
}

void SqlReader::flushString() {
    const char quote = pendingQuote_ != 0 ? pendingQuote_ : inString_;
    pendingQuote_ = 0;
    SqlToken token;
    token.kind = quote == '`' ? SqlToken::Kind::Identifier : SqlToken::Kind::String;
    token.text = std::move(string_);
    string_.clear();
    token.truncated = stringTruncated_;
    token.holdsCommentEnd = stringCommentEnd_;
    token.inExecutableComment = inExec_;
    token.offset = stringAt_;
    consumer_.token(token, statement_);
}

// A pending "/", "/*", "/*M", "/*!" or "*" takes c when c continues it.
bool SqlReader::continueMark(char c) {
    switch (lex_) {
        case Lex::Slash:
            if (c != '*') return false;
            lex_ = Lex::SlashStar;
            return true;
        case Lex::SlashStar:
            if (c != '!' && c != 'M') return false;
            lex_ = c == '!' ? Lex::Version : Lex::SlashStarM;
            version_ = c == '!' ? QByteArray("!") : QByteArray();
            return true;
        case Lex::SlashStarM:
            if (c != '!') return false;
            lex_ = Lex::Version;
            version_ = "M!";
            return true;
        case Lex::Version:
            if (!isDigit(c) || version_.size() >= 8) return false;
            version_.append(c);
            return true;
        case Lex::Star:
            if (c != '/') return false;
            lex_ = Lex::Normal;
            emitToken(SqlToken::Kind::ExecClose, "*/", markAt_);
            inExec_ = false;
            return true;
        case Lex::Normal:
            return false;
    }
    return false;
}

void SqlReader::codeChar(char c, std::uint64_t at) {
    if (continueMark(c)) return;
    const auto u = static_cast<unsigned char>(c);
    if (isWordChar(u) && lex_ == Lex::Normal) {
        if (word_.isEmpty()) wordAt_ = at;
        if (word_.size() < kTextLimit) {
            word_.append(c);
        } else {
            wordTruncated_ = true;
        }
        return;
    }
    flushWord();
    if (isWordChar(u)) {
        wordAt_ = at;
        word_.append(c);
        return;
    }
    if (isSpace(u)) return;
    if (c == '/') {
        lex_ = Lex::Slash;
        markAt_ = at;
        return;
    }
    if (c == '*' && inExec_) {
        lex_ = Lex::Star;
        markAt_ = at;
        return;
    }
    emitToken(SqlToken::Kind::Punct, QByteArray(1, c), at);
}

void SqlReader::endStatement(std::uint64_t at) {
    statement_.end = at;
    consumer_.statementEnd(statement_);
    statement_ = SqlStatement();
    statementEmpty_ = true;
    inExec_ = false;
    lex_ = Lex::Normal;
}

void SqlReader::endDelimiterLine(std::uint64_t at) {
    // The client's get_arg: the word after "delimiter" and its blanks, up to the next blank.
    const QByteArray& t = delimiterText_;
    int i = kDelimiterWordLength;
    int blanks = 0;
    for (; i < t.size() && (t[i] == ' ' || t[i] == '\t'); ++i) ++blanks;
    const int start = i;
    for (; i < t.size(); ++i) {
        const auto u = static_cast<unsigned char>(t[i]);
        if (u <= ' ' || u >= 0x7f || u == '\'' || u == '"' || u == '`' || u == '\\') break;
    }
    const QByteArray word = t.mid(start, i - start);
    while (i < t.size() && t[i] == ' ') ++i;
    const bool valid =
        !delimiterLineLong_ && blanks > 0 && !word.isEmpty() && i == t.size() && word.size() <= kMaxDelimiter;
    statement_.end = at;
    delimiterLine_ = false;
    const SqlStatement line = statement_;
    statement_ = SqlStatement();
    if (valid) {
        delimiter_ = word;
    } else if (blanks > 0 && !word.isEmpty()) {
        delimiter_ = word.left(kMaxDelimiter);
    }
    consumer_.delimiterCommand(word, valid, line);
}

bool SqlReader::step(bool atEnd) {
    if (pos_ >= work_.size()) return false;
    if (!atEnd && work_.size() - pos_ < kLookahead) return false;
    if (!bomChecked_) {
        bomChecked_ = true;
        // The client skips a UTF-8 byte-order mark at the start of the first line.
        if (work_.size() - pos_ >= 3 && work_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) {
            pos_ += 3;
            return true;
        }
    }
    if (skipLine_) return skipRestOfLine();
    const std::uint64_t at = base_ + pos_;
    const char c = work_[pos_];
    if (delimiterLine_) {
        delimiterLineByte(c, at);
        return true;
    }
    if (lineStart_ && readLineStart(c)) return true;
    if (inString_ != 0 && pendingQuote_ == 0 && readStringRun(atEnd)) return true;
    if (pendingQuote_ != 0) {
        if (continueDoubledQuote(c)) return true;
        flushString();
    }
    addLine(c, at);
    return true;
}

void SqlReader::appendString(char c) {
    if (string_.size() < kTextLimit) {
        string_.append(c);
    } else {
        stringTruncated_ = true;
    }
}

// Drops the rest of the line up to its newline, or all that is held when it has none yet.
bool SqlReader::skipRestOfLine() {
    const std::size_t newlineAt = work_.find('\n', pos_);
    if (newlineAt == std::string::npos) {
        pos_ = work_.size();
        return false;
    }
    pos_ = newlineAt + 1;
    skipLine_ = false;
    newline(base_ + newlineAt);
    return true;
}

void SqlReader::delimiterLineByte(char c, std::uint64_t at) {
    if (c == '\n') {
        endDelimiterLine(at);
        newline(at);
    } else {
        if (delimiterText_.size() < kDelimiterLineLimit) {
            delimiterText_.append(c);
        } else {
            delimiterLineLong_ = true;
        }
        excerpt(c);
    }
    ++pos_;
}

// read_and_execute: a line that starts a statement may be the DELIMITER command. Returns whether
// c was taken (a leading blank, or the start of a DELIMITER line); otherwise the line has begun.
bool SqlReader::readLineStart(char c) {
    if (statementEmpty_ && !mlComment_ && inString_ == 0) {
        if (c != '\n' && isSpace(static_cast<unsigned char>(c))) {
            ++pos_;
            return true;
        }
        if (delimiterWordAt()) {
            lineStart_ = false;
            delimiterLine_ = true;
            delimiterText_.clear();
            delimiterLineLong_ = false;
            statement_ = SqlStatement();
            statement_.line = line_;
            statement_.start = base_ + pos_;
            return true;
        }
    }
    lineStart_ = false;
    return false;
}

// Inside a string only the quote and the backslash mean something: reads the bytes up to one of
// them (or the newline, or the held lookahead) at once. Returns whether it read any.
bool SqlReader::readStringRun(bool atEnd) {
    const std::size_t stop = atEnd ? work_.size() : work_.size() - kLookahead;
    std::size_t p = pos_;
    while (p < stop) {
        const char b = work_[p];
        if (b == inString_ || b == '\\' || b == '\n') break;
        if (stringLast_ == '*' && b == '/') stringCommentEnd_ = true;
        stringLast_ = b;
        appendString(b);
        excerpt(b);
        ++p;
    }
    if (p == pos_) return false;
    pos_ = p;
    return true;
}

// A closed string followed by its quote again: a doubled quote, and the string goes on.
bool SqlReader::continueDoubledQuote(char c) {
    if (c != pendingQuote_ || delimiterAt()) return false;
    inString_ = c;
    pendingQuote_ = 0;
    stringLast_ = c;
    appendString(c);
    excerpt(c);
    ++pos_;
    return true;
}

// add_line, branch by branch in the client's order.
void SqlReader::addLine(char c, std::uint64_t at) {
    if (statementEmpty_ && isSpace(static_cast<unsigned char>(c))) {
        if (statement_.line != 0) excerpt(c);  // after a client command
        if (c == '\n') newline(at);
        ++pos_;
        return;
    }
    if (!mlComment_ && c == '\\' && inString_ != '`') {
        backslash(at);
        return;
    }
    if (!mlComment_ && inString_ == 0 && delimiterAt()) {
        delimiterEnd(at);
        return;
    }
    if (!mlComment_ && inString_ == 0 && lineCommentAt(c)) {
        flushWord();
        excerptSpace_ = true;
        skipLine_ = true;
        ++pos_;
        return;
    }
    if (inString_ == 0 && c == '/' && peek(1) == '*' &&
        !(peek(2) == '!' || (peek(2) == 'M' && peek(3) == '!'))) {
        flushWord();
        excerptSpace_ = true;
        mlComment_ = true;
        pos_ += 2;
        return;
    }
    if (mlComment_ && !ssComment_ && c == '*' && peek(1) == '/') {
        mlComment_ = false;
        pos_ += 2;
        return;
    }
    addFoundChar(c, at);
}

// "#", or "--" followed by a blank, the end of the line or (at a statement's start) anything.
bool SqlReader::lineCommentAt(char c) const {
    return c == '#' || (c == '-' && peek(1) == '-' && (isSpace(peek(2)) || peek(2) == 0 || statementEmpty_));
}

// A backslash outside comments and backtick names: an escape in a string, otherwise "\N" or a
// client command.
void SqlReader::backslash(std::uint64_t at) {
    const int next = peek(1);
    if (next == 0 && pos_ + 1 < work_.size() && work_[pos_ + 1] == '\0') {
        backslashZero(at);
        return;
    }
    if (next == 0) {
        // "if (!(inchar = *++pos)) break;": the rest of the line is dropped.
        skipLine_ = true;
        ++pos_;
        return;
    }
    const char n = char(next);
    if (inString_ != 0) {
        stringLast_ = n;
        appendString(n);
        excerpt('\\');
        excerpt(n);
        pos_ += 2;
        return;
    }
    flushWord();
    beginStatement(at);
    excerpt('\\');
    excerpt(n);
    pos_ += 2;
    if (n == 'N') {
        statementEmpty_ = false;
        emitToken(SqlToken::Kind::Word, "\\N", at);
    } else {
        emitToken(SqlToken::Kind::Command, QByteArray(1, n), at);
    }
}

// A backslash and a zero byte: older clients drop the rest of the line, newer ones take the pair
// as an escape. No dump writes it (a zero byte is written "\0"): the reader reports it as a
// client command and reads on as a newer client does.
void SqlReader::backslashZero(std::uint64_t at) {
    emitToken(SqlToken::Kind::Command, QByteArray(1, '\0'), at);
    if (inString_ != 0) {
        stringLast_ = 0;
        appendString('\0');
    } else {
        flushWord();
        beginStatement(at);
    }
    excerpt('\\');
    pos_ += 2;
}

void SqlReader::delimiterEnd(std::uint64_t at) {
    flushWord();
    pos_ += std::size_t(delimiter_.size());
    // A statement of client commands alone is ended too, so its consumer can judge them.
    if (!statementEmpty_ || statement_.line != 0) {
        endStatement(at);
    } else {
        inExec_ = false;
    }
}

// "Add found char to buffer": a byte of a string, a quote that opens one, or a byte of code.
void SqlReader::addFoundChar(char c, std::uint64_t at) {
    if (inString_ == 0 && c == '/' && peek(1) == '*' && peek(2) == '!') {
        ssComment_ = true;
    } else if (inString_ == 0 && ssComment_ && c == '*' && peek(1) == '/') {
        ssComment_ = false;
    }
    if (!mlComment_) {
        if (statementEmpty_) {
            statementEmpty_ = false;
            beginStatement(at);
        }
        if (inString_ != 0) {
            stringByte(c);
        } else if (c == '\'' || c == '"' || c == '`') {
            openString(c, at);
        } else {
            codeChar(c, at);
        }
        excerpt(c);
    }
    if (c == '\n') newline(at);
    ++pos_;
}

void SqlReader::stringByte(char c) {
    if (c == inString_) {
        inString_ = 0;
        pendingQuote_ = c;
        return;
    }
    if (stringLast_ == '*' && c == '/') stringCommentEnd_ = true;
    stringLast_ = c;
    appendString(c);
}

void SqlReader::openString(char quote, std::uint64_t at) {
    flushWord();
    inString_ = quote;
    string_.clear();
    stringTruncated_ = false;
    stringCommentEnd_ = false;
    stringLast_ = 0;
    stringAt_ = at;
}

}  // namespace tervalo
