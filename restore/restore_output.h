#pragma once

#include <QString>

namespace tervalo {

// What tervalo-restore does, one line on standard output.
void say(const QString& text);

// A problem, one line on standard error after "tervalo-restore: " (standard output flushed first,
// so the two keep their order on a shared terminal).
void complain(const QString& text);

}  // namespace tervalo
