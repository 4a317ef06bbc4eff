/*
 * Derives a window title from an executable's path and ends error-report messages with a full
 * stop.
 */
#include "app/error_report.h"

namespace tervalo {

QString applicationTitle(const QString& executablePath) {
    // With no '/', lastIndexOf gives -1 and mid(0) keeps the whole path.
    QString name = executablePath.mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString errorReportText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

}  // namespace tervalo
