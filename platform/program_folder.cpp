/*
 * Finds the program folder from TERVALO_PASTA or from the executable's folder, and supplies the
 * version text and an exact argument check for the command-line tools.
 */
#include "platform/program_folder.h"

#include <cstring>

#include <QDir>
#include <QFileInfo>

#include "platform/version.h"

namespace tervalo {

namespace {

QString withSeparator(QString folder) {
    // The '/' is added only when missing, so "/" stays "/" and not "//".
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

}  // namespace

ProgramFolder programFolder(const QString& pasta, const QString& executableFolder) {
    if (pasta.isEmpty()) return {withSeparator(executableFolder), {}};
    const QFileInfo info(pasta);
    // Cleaned so both the result and the error messages name, for example, "/opt/a/../b" as
    // "/opt/b".
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    if (!info.exists())
        return {{}, QStringLiteral("TERVALO_PASTA: a pasta \"%1\" não existe.").arg(absolute)};
    if (!info.isDir()) return {{}, QStringLiteral("TERVALO_PASTA: \"%1\" não é uma pasta.").arg(absolute)};
    return {withSeparator(absolute), {}};
}

QString programVersion() {
    return QStringLiteral(TERVALO_VERSION);
}

QByteArray versionText(const char* program) {
    return QByteArray(program) + ' ' + TERVALO_VERSION + '\n';
}

bool hasArgument(int argc, char* const argv[], const char* option) {
    // Starts at 1 to skip the program's name; strcmp is exact, so "--version=x" does not match
    // "--version".
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

}  // namespace tervalo
