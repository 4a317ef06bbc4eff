#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace tervalo {

// What tervalo-restore does, one line on standard output.
void say(const QString& text);

// A problem, one line on standard error after "tervalo-restore: " (standard output flushed first,
// so the two keep their order on a shared terminal).
void complain(const QString& text);

// What the program said while one of these lives (one at a time): its problems, and the seconds
// that the restore time line gave. A drill's outcome is made of them.
class OutputRecord {
public:
    OutputRecord();
    ~OutputRecord();
    OutputRecord(const OutputRecord&) = delete;
    OutputRecord& operator=(const OutputRecord&) = delete;

    const QStringList& complaints() const { return complaints_; }
    std::optional<double> restoreSeconds() const { return restoreSeconds_; }

    // Notes the seconds that a restore took, in the record that lives, if any.
    static void noteRestoreSeconds(double seconds);

private:
    friend void complain(const QString& text);
    QStringList complaints_;
    std::optional<double> restoreSeconds_;
};

}  // namespace tervalo
