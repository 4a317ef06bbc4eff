#include "restore/restore_output.h"

#include <cstdio>

namespace tervalo {

void say(const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void complain(const QString& text) {
    std::fflush(stdout);
    std::fputs((QStringLiteral("tervalo-restore: ") + text + u'\n').toUtf8().constData(), stderr);
}

}  // namespace tervalo
