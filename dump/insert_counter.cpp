/*
 * Counts the rows of INSERT and REPLACE statements from the reader's tokens. take() moves each
 * statement through a phase machine: the head, an optional column list, then the VALUES rows.
 * statementEnded() adds the statement's top-level tuple count to its table and resets for the next
 * statement.
 */
#include "dump/insert_counter.h"

namespace tervalo {

void InsertCounter::take(const SqlToken& token) {
    // What only some servers run is not counted.
    if (token.inExecutableComment || token.kind == SqlToken::Kind::ExecOpen ||
        token.kind == SqlToken::Kind::ExecClose || token.kind == SqlToken::Kind::Command)
        return;
    const bool word = token.kind == SqlToken::Kind::Word;
    const QByteArray upper = word ? token.text.toUpper() : QByteArray();
    switch (phase_) {
        case Phase::Start:
            // The first counted token decides the statement: anything but INSERT or REPLACE makes
            // it Other, which never adds rows.
            phase_ = word && (upper == "INSERT" || upper == "REPLACE") ? Phase::Head : Phase::Other;
            table_.clear();
            return;
        case Phase::Head:
            if (word && (upper == "INTO" || upper == "IGNORE" || upper == "LOW_PRIORITY" ||
                         upper == "DELAYED" || upper == "HIGH_PRIORITY"))
                return;
            if (word && (upper == "VALUES" || upper == "VALUE")) {
                phase_ = Phase::Values;
                depth_ = 0;
            } else if (word &&
                       (upper == "SET" || upper == "SELECT" || upper == "WITH" || upper == "PARTITION")) {
                phase_ = Phase::Other;
            } else if (token.kind == SqlToken::Kind::Punct && token.text == "(") {
                // A column list is followed to its matching ")" and back to Head, so its names
                // never replace the table.
                phase_ = Phase::Columns;
                depth_ = 1;
            } else if (word || token.kind == SqlToken::Kind::Identifier) {
                // The last word or identifier wins: for `db`.`t` the tokens db, "." and t leave t,
                // the bare name.
                table_ = token.text;
            }
            return;
        case Phase::Columns:
            if (token.kind == SqlToken::Kind::Punct && token.text == "(") ++depth_;
            if (token.kind == SqlToken::Kind::Punct && token.text == ")" && --depth_ == 0)
                phase_ = Phase::Head;
            return;
        case Phase::Values:
            if (token.kind == SqlToken::Kind::Punct && token.text == "(") {
                // Only a "(" at depth 0 opens a row: VALUES (1,(2)),(3) counts 2.
                if (depth_ == 0) ++tuples_;
                ++depth_;
            } else if (token.kind == SqlToken::Kind::Punct && token.text == ")") {
                if (depth_ > 0) --depth_;
            } else if (word && depth_ == 0 && (upper == "ON" || upper == "AS")) {
                // ON DUPLICATE KEY UPDATE and a row alias end the list of rows.
                phase_ = Phase::AfterValues;
            }
            return;
        case Phase::Other:
        case Phase::AfterValues:
            return;
    }
}

void InsertCounter::statementEnded() {
    // Rows are added only for a statement that reached VALUES and named a table, so INSERT ...
    // SELECT adds nothing.
    if ((phase_ == Phase::Values || phase_ == Phase::AfterValues) && !table_.isEmpty())
        rows_[QString::fromUtf8(table_)] += tuples_;
    phase_ = Phase::Start;
    depth_ = 0;
    tuples_ = 0;
    table_.clear();
}

}  // namespace tervalo
