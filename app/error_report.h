#pragma once

#include <QString>

namespace tervalo {

// The executable's file name without its folder and without everything from its first ".", every
// character after the first in lower case: "/opt/tervalo/TERVALO.EXE" gives "Tervalo".
QString applicationTitle(const QString& executablePath);

// The text the error report shows for a failure's message: a full stop is appended when the last
// character comes after "." in character-code order (a letter or a digit does; ".", "!", " " do not).
QString errorReportText(const QString& message);

}  // namespace tervalo
