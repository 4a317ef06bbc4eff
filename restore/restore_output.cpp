/*
 * Writes the program's output and problems line by line, and copies each problem into whichever
 * OutputRecord was constructed last and still lives, through gRecord.
 */
#include "restore/restore_output.h"

#include <cstdio>

namespace tervalo {

namespace {

OutputRecord* gRecord = nullptr;

}  // namespace

void say(const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void complain(const QString& text) {
    std::fflush(stdout);
    std::fputs((QStringLiteral("tervalo-restore: ") + text + u'\n').toUtf8().constData(), stderr);
    if (gRecord != nullptr) gRecord->complaints_ << text;
}

OutputRecord::OutputRecord() {
    gRecord = this;
}

OutputRecord::~OutputRecord() {
    // Cleared only when still this record, so a newer record stays registered if an older one dies
    // first.
    if (gRecord == this) gRecord = nullptr;
}

void OutputRecord::noteRestoreSeconds(double seconds) {
    if (gRecord != nullptr) gRecord->restoreSeconds_ = seconds;
}

}  // namespace tervalo
